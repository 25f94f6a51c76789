// A host thread that is still inside a call when the interpreter shuts down. Up to CPython 3.13 the
// interpreter ends such a thread as it takes the lock back, with pthread_exit, whose unwinding runs
// our destructors without the lock while the interpreter is taken down. So at exit the module holds
// new calls of other threads back and waits a moment for those in flight to end; a thread that
// still meets the shutdown waits for the process to end instead of taking the lock back. An
// unwinding that happens all the same must travel on, never be turned into a Python error (the C
// library aborts the process when it is not rethrown).
#pragma once

#include <cxxabi.h>
#include <unistd.h>

#include "python/python.hpp"

// The handler to place before every `catch (...)` that stands between the host and a body. Only
// GCC's C++ library names that unwinding; with another (the wheels' libc++) the hold-back at exit
// is what keeps a thread out of it.
#if defined(__GLIBCXX__)
#define RETHROW_THREAD_EXIT         \
    catch (abi::__forced_unwind&) { \
        throw;                      \
    }
#else
#define RETHROW_THREAD_EXIT
#endif

namespace python {

inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// What CPython 3.14 does with such a thread: it waits for the process to end, holding nothing, so
// that no destructor of ours runs without the lock while the interpreter is taken down.
[[noreturn]] inline void wait_for_the_process_to_end() {
    for (;;) ::pause();
}

// Counts a call of the host for its length. Once the interpreter is on its way out, a call that
// another thread than the one shutting down starts waits for the process to end instead.
class CallInFlight {
public:
    CallInFlight();
    CallInFlight(const CallInFlight&) = delete;
    CallInFlight& operator=(const CallInFlight&) = delete;
    ~CallInFlight();
};

// Registers, with the host's `atexit`, the step that holds new calls back and waits for those in
// flight; `atexit` runs it before the interpreter starts ending threads.
void hold_back_calls_at_exit();

}  // namespace python
