#include "python/thread_exit.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "python/on_disk.hpp"

namespace python {
namespace {

std::atomic<long> calls_in_flight{0};
std::atomic<bool> closing{false};
std::atomic<unsigned long> closing_thread{0};
// Calls of this thread in flight: a function that calls another through the namespace finishes it.
thread_local int depth = 0;
// Long enough for a decode or a write in hand to end; a call waiting on a stalled share is left to
// the check in `on_disk`.
constexpr auto longest_wait = std::chrono::seconds(2);

PyObject* hold_back_calls(PyObject*, PyObject*) {
    closing_thread = PyThread_get_thread_ident();
    closing = true;
    on_disk([] {  // without the lock: the calls in flight need it to end
        auto deadline = std::chrono::steady_clock::now() + longest_wait;
        while (calls_in_flight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Py_RETURN_NONE;
}

PyMethodDef hold_back_calls_definition{"hold_back_calls", hold_back_calls, METH_NOARGS, nullptr};

}  // namespace

CallInFlight::CallInFlight() {
    calls_in_flight.fetch_add(1);  // before the test, so the shutdown either sees this call or holds it
    if (depth == 0 && closing.load() && PyThread_get_thread_ident() != closing_thread.load()) {
        calls_in_flight.fetch_sub(1);
        PyEval_SaveThread();
        wait_for_the_process_to_end();
    }
    ++depth;
}

CallInFlight::~CallInFlight() {
    --depth;
    calls_in_flight.fetch_sub(1);
}

void hold_back_calls_at_exit() {
    // A host that starts the interpreter again imports the module again: its calls run freely.
    closing = false;
    closing_thread = 0;
    calls_in_flight = 0;
    auto callback = py::reinterpret_steal<py::object>(PyCFunction_New(&hold_back_calls_definition, nullptr));
    if (!callback) throw py::error_already_set();
    py::module_::import("atexit").attr("register")(callback);
}

}  // namespace python
