#include "browse/ordering.hpp"

#include "browse/browse.hpp"
#include "browse/recognition.hpp"
#include "python/calls.hpp"
#include "python/key_function.hpp"
#include "python/namespace.hpp"
#include "python/paths.hpp"
#include "python/text.hpp"
#include "python/values.hpp"

namespace browse {
namespace {

enum class Order { size, date, type, name };

// Only the three exact words select their order; anything else, of any type, orders by name.
Order order_for(py::handle key) {
    if (python::equals(key, python::word(python::Word::size))) return Order::size;
    if (python::equals(key, python::word(python::Word::date))) return Order::date;
    if (python::equals(key, python::word(python::Word::type))) return Order::type;
    return Order::name;
}

// `Path(name).suffix.lower()`. A plain name of one component needs no path object while the
// namespace's Path is the module's own: its suffix is the component's.
py::object lowered_suffix(py::handle name) {
    bool one_component = python::is_exact_str(name) && python::last_index_of(name, '/') < 0;
    if (one_component && python::is_original(python::Global::Path))
        return python::lower(component_suffix(name));
    return python::lower(python::attribute(python::make_path(name), python::Word::suffix));
}

struct RowKeys {
    py::handle size = python::word(python::Word::size);
    py::handle mtime = python::word(python::Word::mtime);
    py::handle name = python::word(python::Word::name);
};

python::SortKey key_of(Order order, py::handle row, const RowKeys& keys) {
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

python::SortKey lowered_name(py::handle row, py::handle name_key) {
    py::object name = row[name_key];
    if (python::is_exact_ascii(name)) return {name, true};
    return {python::lower(name)};
}

// Orders file rows by name, size, date or type; descending is the exact reverse of ascending.
py::object sort_files(const python::Args& args) {
    py::handle files = args[0];
    py::handle key = args[1];
    py::handle descending = args[2];
    Order order = order_for(key);
    RowKeys keys;
    auto key_of_row = [order, keys](py::handle row) { return key_of(order, row, keys); };
    py::list sorted = python::sorted_by_keys(files, key_of_row);
    if (python::truth(descending)) python::reverse(sorted);
    return sorted;
}

}  // namespace browse
