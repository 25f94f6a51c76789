// The type of the module's function objects: vectorcall, the binding rules and the attributes a
// Python function shows (`__name__`, `__defaults__`, `__annotations__`, a signature for help()).
#pragma once

#include "module/function_table.hpp"

namespace module {

// Readies the type; once per process, before the first function is made.
void ready_function_type();

// A new function object for one table row.
py::object make_function(const FunctionSpec& spec);

}  // namespace module
