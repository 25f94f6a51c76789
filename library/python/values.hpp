// Comparisons and membership with the host's own operators, whatever the operands are.
#pragma once

#include <initializer_list>
#include <optional>
#include <utility>

#include "python/python.hpp"

namespace python {

// `item in container`.
bool contains(py::handle container, py::handle item);

// `table.get(key, fallback)` for a dict of the module's own that the host never sees: the concrete
// lookup, with the key's own hashing and equality (an unhashable key fails as the host's does).
py::object own_table_get(py::handle table, py::handle key, py::handle fallback);

// The truth of a value whose truth test runs no host code and never changes (None, a bool, an exact
// int or str); nothing for any other value.
std::optional<bool> settled_truth(py::handle value);

// A new dict of these items, in this order: the module's own, filled by the concrete calls.
py::dict new_dict(std::initializer_list<std::pair<py::handle, py::handle>> items);

// `items.reverse()` for a list the module made itself.
void reverse(py::list& items);

// `bool(left == right)` and `bool(left != right)`.
bool equals(py::handle left, py::handle right);
bool differs(py::handle left, py::handle right);

}  // namespace python
