#include "browse/ordering.hpp"

#include "browse/browse.hpp"
#include "browse/recognition.hpp"
#include "host/calls.hpp"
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
    if (host::equals(key, host::word(host::Word::size))) return Order::size;
    if (host::equals(key, host::word(host::Word::date))) return Order::date;
    if (host::equals(key, host::word(host::Word::type))) return Order::type;
    return Order::name;
}

// `Path(name).suffix.lower()`. A plain name of one component needs no path object while the
// namespace's Path is the module's own: its suffix is the component's.
py::object lowered_suffix(py::handle name) {
    bool one_component = host::is_exact_str(name) && host::last_index_of(name, '/') < 0;
    if (one_component && host::is_original(host::Global::Path)) return host::lower(component_suffix(name));
    return host::lower(host::attribute(host::make_path(name), host::Word::suffix));
}

struct RowKeys {
    py::handle size = host::word(host::Word::size);
    py::handle mtime = host::word(host::Word::mtime);
    py::handle name = host::word(host::Word::name);
};

host::SortKey key_of(Order order, py::handle row, const RowKeys& keys) {
    switch (order) {
        case Order::size:
            return {row[keys.size]};
        case Order::date:
            return {row[keys.mtime]};
        case Order::type:
            return {lowered_suffix(row[keys.name])};
        case Order::name:
            break;
    }
    return lowered_name(row, keys.name);
}

}  // namespace

host::SortKey lowered_name(py::handle row, py::handle name_key) {
    py::object name = row[name_key];
    if (host::is_exact_ascii(name)) return {name, true};
    return {host::lower(name)};
}

// Orders file rows by name, size, date or type; descending is the exact reverse of ascending.
py::object sort_files(const host::Args& args) {
    py::handle files = args[0];
    py::handle key = args[1];
    py::handle descending = args[2];
    Order order = order_for(key);
    RowKeys keys;
    auto key_of_row = [order, keys](py::handle row) { return key_of(order, row, keys); };
    py::list sorted = host::sorted_by_keys(files, key_of_row);
    if (host::truth(descending)) host::reverse(sorted);
    return sorted;
}

}  // namespace browse
