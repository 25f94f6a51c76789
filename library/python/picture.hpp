// A picture used as a context: entered before the work, left on every path out of it.
#pragma once

#include <type_traits>
#include <utility>

#include "python/calls.hpp"
#include "python/python.hpp"
#include "python/thread_exit.hpp"

namespace python {

// Calls `exit(type, value, traceback)` for the error that ended the body. The error is never
// suppressed: it is thrown again, unless `__exit__` raised an error of its own, which wins and
// carries the body's error as its `__context__`, as a `with` statement gives it.
[[noreturn]] void leave_after_error(py::handle exit, py::error_already_set& error);

// Runs the body; any failure leaves the context with that failure before it travels on.
template <class Body>
decltype(auto) run_inside(py::handle exit, py::handle picture, Body&& body) {
    try {
        return std::forward<Body>(body)(picture);
    } catch (py::error_already_set& error) {
        leave_after_error(exit, error);
    }
    RETHROW_THREAD_EXIT catch (...) {
        set_error_from_current_exception();
        py::error_already_set error;
        leave_after_error(exit, error);
    }
}

// `with manager as picture: return body(picture)`, with the pending error handed to `__exit__`.
template <class Body>
decltype(auto) with_picture(py::handle manager, Body&& body) {
    py::object enter = manager.attr("__enter__");
    py::object exit = manager.attr("__exit__");
    py::object picture = call(enter);
    if constexpr (std::is_void_v<std::invoke_result_t<Body, py::handle>>) {
        run_inside(exit, picture, std::forward<Body>(body));
        call(exit, py::none(), py::none(), py::none());
    } else {
        auto result = run_inside(exit, picture, std::forward<Body>(body));
        call(exit, py::none(), py::none(), py::none());
        return result;
    }
}

}  // namespace python
