// The host's number conversions.
#pragma once

#include "python/python.hpp"

namespace python {

// `int(value)`: an exact int, whatever int subclass, float or decimal text it was made from; the
// host's TypeError or ValueError for anything it refuses.
py::int_ integer(py::handle value);

}  // namespace python
