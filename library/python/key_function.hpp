// The host's `sorted` by a key made in C++: the keys are the host's own objects and every comparison the
// host's own operator, except where the keys are all of one exact built-in kind whose order is known (then
// compared natively, with the same stable result and no call per pair).
#pragma once

#include <functional>

#include "python/python.hpp"

namespace python {

// One element's key as the sort holds it. `lowered_by_comparison` marks an exact ASCII str whose
// `lower()` is the key: its letters are folded as they are compared, with no new str made.
struct SortKey {
    py::object value;
    bool lowered_by_comparison = false;
};
using SortKeyFunction = std::function<SortKey(py::handle)>;

// `sorted(iterable, key=key)`: a new list, the key asked once for each element in order, a stable
// ascending order; keys that are not all exact str or all exact int are ordered by the host's own
// sort, with its comparisons and errors.
py::list sorted_by_keys(py::handle iterable, SortKeyFunction key);

}  // namespace python
