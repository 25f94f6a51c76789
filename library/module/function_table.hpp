// The declarative description of the module's functions: what the host sees of each one.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "python/python.hpp"

namespace module {

struct Parameter {
    const char* name;
    const char* annotation;
};

// The two defaults the table knows: `show_hidden=False` and `long_edge=256`.
struct Default {
    enum class Kind { boolean, integer } kind;
    long value;
};

struct FunctionSpec {
    const char* name;
    std::array<Parameter, 7> parameters;
    std::size_t parameter_count;
    std::array<Default, 1> defaults;  // for the trailing parameters
    std::size_t default_count;
    const char* returns;
    const char* doc;  // nullptr: no docstring
    python::Body body;
};

// The functions in the order in which they are bound into the namespace.
std::span<const FunctionSpec> function_table();

}  // namespace module
