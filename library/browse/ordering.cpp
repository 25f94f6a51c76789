#include "browse/ordering.hpp"

#include "browse/browse.hpp"
#include "browse/recognition.hpp"
#include "host/key_function.hpp"
#include "host/namespace.hpp"
#include "host/paths.hpp"
#include "host/text.hpp"
#include "host/values.hpp"

namespace browse {
namespace {

enum class Order { size, date, type, name };

// Only the three exact words select their order; anything else, of any type, orders by name.
Order order_for(py::handle key) {
    if (host::equals(key, py::str("size"))) return Order::size;
    if (host::equals(key, py::str("date"))) return Order::date;
    if (host::equals(key, py::str("type"))) return Order::type;
    return Order::name;
}

// `Path(name).suffix.lower()`. A plain name of one component needs no path object while the
// namespace's Path is the module's own: its suffix is the component's.
py::object lowered_suffix(py::handle name) {
    bool one_component = host::is_exact_str(name) && host::last_index_of(name, '/') < 0;
    if (one_component && host::is_original("Path")) return host::lower(component_suffix(name));
    return host::lower(host::make_path(name).attr("suffix"));
}

struct RowKeys {
    py::str size{"size"};
    py::str mtime{"mtime"};
    py::str name{"name"};
};

py::object key_of(Order order, py::handle row, const RowKeys& keys) {
    switch (order) {
        case Order::size:
            return row[keys.size];
        case Order::date:
            return row[keys.mtime];
        case Order::type:
            return lowered_suffix(row[keys.name]);
        case Order::name:
            break;
    }
    return lowered_name(row, keys.name);
}

}  // namespace

py::object lowered_name(py::handle row, py::handle name_key) {
    return host::lower(row[name_key]);
}

// Orders file rows by name, size, date or type; descending is the exact reverse of ascending.
py::object sort_files(const host::Args& args) {
    py::handle files = args[0];
    py::handle key = args[1];
    py::handle descending = args[2];
    Order order = order_for(key);
    RowKeys keys;
    auto key_of_row = [order, keys](py::handle row) { return key_of(order, row, keys); };
    py::list sorted = host::sorted_by(files, key_of_row);
    if (host::truth(descending)) sorted.attr("reverse")();
    return sorted;
}

}  // namespace browse
