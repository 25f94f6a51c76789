#include "python/thread_exit.hpp"

#include <pthread.h>
#include <setjmp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "python/on_disk.hpp"

namespace python {
namespace {

enum class Stage { running, exiting, finalizing };

// Atomics only, no mutex: a fork may happen at any moment, and a child cannot take over a mutex that
// another thread held.
std::atomic<Stage> stage{Stage::running};
std::atomic<unsigned long> exiting_thread{0};  // the thread that runs the exit, and the finalization
std::atomic<long> calls_in_flight{0};
std::atomic<bool> fork_handler_installed{false};
// Calls of this thread in flight: a function that calls another through the namespace finishes it.
thread_local long depth = 0;
// Long enough for a decode or a write in hand to end; a call waiting on a stalled share is left to
// the check in `on_disk`.
constexpr auto longest_wait = std::chrono::seconds(2);
constexpr auto poll = std::chrono::milliseconds(1);

bool on_the_exiting_thread() {
    return PyThread_get_thread_ident() == exiting_thread.load();
}

// A new call of another thread waits out the exit step, without the lock, which the calls in flight
// need in order to end. The step ends within `longest_wait`, so this wait does too.
void wait_for_the_exit_step() {
    on_disk([] {
        while (stage.load() == Stage::exiting) std::this_thread::sleep_for(poll);
    });
}

PyObject* hold_back_calls(PyObject*, PyObject*) {
    exiting_thread = PyThread_get_thread_ident();
    stage = Stage::exiting;
    long own = depth;  // atexit's functions may be run from inside a call of this thread
    on_disk([own] {
        auto deadline = std::chrono::steady_clock::now() + longest_wait;
        while (calls_in_flight.load() > own && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(poll);
        }
    });
    stage = Stage::finalizing;
    Py_RETURN_NONE;
}

PyMethodDef hold_back_calls_definition{"hold_back_calls", hold_back_calls, METH_NOARGS, nullptr};

// Running, with no calls but this thread's own: in a fork's child, which has one thread, the forking
// one, whose exit is a new one; and in an interpreter started again by its host.
void start_again() {
    stage = Stage::running;
    exiting_thread = 0;
    calls_in_flight = depth;
}

}  // namespace

// Declared by <pthread.h> for C code only: how pthread_cleanup_push registers a cleanup without C++
// exceptions.
extern "C" void __pthread_register_cancel(__pthread_unwind_buf_t* buffer);
extern "C" void __pthread_unregister_cancel(__pthread_unwind_buf_t* buffer);

// The forced unwinding of pthread_exit asks the innermost registered buffer before it runs any frame's
// cleanups, and jumps to it from the first frame past it (as it does for C's pthread_cleanup_push).
// So a thread ended in the host call parks here, and no frame of ours is unwound at all. Where the
// C++ library unwinds with an unwinder of its own (the wheels link LLVM's, statically), a frame of
// ours reached by the C library's unwinding would crash the process before any guard could run.
// Nothing between the jump and this frame has a destructor: only the host's C frames and `call`.
__attribute__((noinline)) PyObject* stops_if_ended(PyObject* (*call)(void*), void* context) {
    __pthread_unwind_buf_t buffer;
    if (__sigsetjmp(reinterpret_cast<__jmp_buf_tag*>(static_cast<void*>(buffer.__cancel_jmp_buf)), 0)) {
        for (;;) ::pause();  // ended: the end of the process ends the thread
    }
    __pthread_register_cancel(&buffer);
    PyObject* result = call(context);
    __pthread_unregister_cancel(&buffer);
    return result;
}

void take_lock_back(PyThreadState* thread) {
    stops_if_ended(
        [](void* state) -> PyObject* {
            PyEval_RestoreThread(static_cast<PyThreadState*>(state));
            return nullptr;
        },
        thread);
}

CallInFlight::CallInFlight() {
    calls_in_flight.fetch_add(1);  // before the test, so the exit step either sees this call or holds it
    if (depth == 0 && stage.load() == Stage::exiting && !on_the_exiting_thread()) {
        calls_in_flight.fetch_sub(1);
        wait_for_the_exit_step();
        calls_in_flight.fetch_add(1);
    }
    ++depth;
}

CallInFlight::~CallInFlight() {
    --depth;
    calls_in_flight.fetch_sub(1);
}

void hold_back_calls_at_exit() {
    start_again();  // a host that starts the interpreter again imports the module again
    if (!fork_handler_installed.exchange(true) && ::pthread_atfork(nullptr, nullptr, start_again) != 0) {
        fork_handler_installed = false;
        throw std::bad_alloc();  // its only failure: no memory for the entry
    }
    auto callback = py::reinterpret_steal<py::object>(PyCFunction_New(&hold_back_calls_definition, nullptr));
    if (!callback) throw py::error_already_set();
    py::module_::import("atexit").attr("register")(callback);
}

}  // namespace python
