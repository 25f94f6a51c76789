// A C++ function handed to the host as a callable of one argument, and the host's `sorted` by such a
// key: the keys are the host's own objects and every comparison the host's own operator, except where
// the keys are all of one exact built-in kind whose order is known (then compared natively, with the
// same stable result and no call per pair).
#pragma once

#include <functional>

#include "host/python.hpp"

namespace host {

using KeyFunction = std::function<py::object(py::handle)>;

// A host callable that owns `key` and calls it on its one argument; a C++ failure inside becomes
// the pending Python error of that call.
py::object key_function(KeyFunction key);

// One element's key as the sort holds it. `lowered_by_comparison` marks an exact ASCII str whose
// `lower()` is the key: its letters are folded as they are compared, with no new str made.
struct SortKey {
    py::object value;
    bool lowered_by_comparison = false;
};
using SortKeyFunction = std::function<SortKey(py::handle)>;

// `sorted(iterable, key=key)` for keys given as above.
py::list sorted_by_keys(py::handle iterable, SortKeyFunction key);

// `sorted(iterable, key=key)`: a new list, the key asked once for each element in order, a stable
// ascending order; the built-in fetched at initialisation compares keys that are not exact str or
// exact int, with its own comparisons and errors.
py::list sorted_by(py::handle iterable, KeyFunction key);

}  // namespace host
