// A C++ function handed to the host as a callable of one argument: the key of the host's `sorted`,
// so that the host's own sort (its comparisons, stability and errors) orders what the module lists.
#pragma once

#include <functional>

#include "host/python.hpp"

namespace host {

using KeyFunction = std::function<py::object(py::handle)>;

// A host callable that owns `key` and calls it on its one argument; a C++ failure inside becomes
// the pending Python error of that call.
py::object key_function(KeyFunction key);

// `sorted(iterable, key=key)`, with the built-in fetched at initialisation.
py::list sorted_by(py::handle iterable, KeyFunction key);

}  // namespace host
