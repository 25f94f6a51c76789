// The type of the module's function objects: vectorcall, the binding rules and the attributes a
// Python function shows (`__name__`, `__defaults__`, `__annotations__`, a signature for help()).
#pragma once

#include "module/function_table.hpp"

namespace module {

// Makes the type; by the execution step, before the first function is made.
void make_function_type();

// Drops the type without releasing it: it belongs to an interpreter that was finalised.
void forget_function_type();

// A new function object for one table row, whose `__globals__` is the module's namespace.
py::object make_function(const FunctionSpec& spec, py::handle globals);

}  // namespace module
