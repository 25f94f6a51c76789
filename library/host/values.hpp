// Comparisons and membership with the host's own operators, whatever the operands are.
#pragma once

#include "host/python.hpp"

namespace host {

// `item in container`.
bool contains(py::handle container, py::handle item);

// `bool(left == right)` and `bool(left != right)`.
bool equals(py::handle left, py::handle right);
bool differs(py::handle left, py::handle right);

}  // namespace host
