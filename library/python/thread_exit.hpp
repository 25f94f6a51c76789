// The module's part in the life of the process, as one small state machine (thread_exit.cpp):
//
//   running ──atexit──▶ exiting ──the wait is over──▶ finalizing
//      ▲                                                   │
//      └──────── a fork's child, a new run of the host ─────┘
//
//   running     calls run freely.
//   exiting     the host's atexit step: a new call of another thread waits, without the lock, for
//               the step to end, and the calls in flight are given `longest_wait` to end, so that a
//               write in hand is finished rather than cut.
//   finalizing  calls run freely again, so that no thread waits for ever holding locks of its own
//               that a later exit function may want; a thread that the interpreter ends inside one
//               stops at the host call it is in (stops_if_ended).
//
// The thread that runs the exit never waits on itself, and a fork's child has no calls but its own.
#pragma once

#include <cxxabi.h>
#include <unistd.h>

#include <type_traits>

#include "python/python.hpp"

// The handler to place before every `catch (...)` that stands between the host and a body: an
// unwinding that ends the thread must travel on, never be turned into a Python error (the C library
// aborts the process when it is not rethrown). Only GCC's C++ library names that unwinding.
#if defined(__GLIBCXX__)
#define RETHROW_THREAD_EXIT         \
    catch (abi::__forced_unwind&) { \
        throw;                      \
    }
#else
#define RETHROW_THREAD_EXIT
#endif

namespace python {

// Counts a call of the host for its length; the one way a call enters and leaves the module.
class CallInFlight {
public:
    CallInFlight();
    CallInFlight(const CallInFlight&) = delete;
    CallInFlight& operator=(const CallInFlight&) = delete;
    ~CallInFlight();
};

// Up to CPython 3.13, a thread that takes the lock back once finalization has begun is ended by the
// interpreter: take_gil lets the lock go again and calls pthread_exit, whose forced unwinding runs the
// cleanups of every C++ frame, innermost first, on the way to the thread's start. Ours would drop
// references and restore errors without the lock while the interpreter is taken down. The frames of
// CPython and Pillow between take_gil and us are C and have no cleanups, so the first cleanup the
// unwinding meets is the innermost frame of ours that called the host. This guard stands around
// those calls (python/calls.hpp, the picture contexts) and around our own taking back of the lock
// (on_disk.hpp). The C library's catch of `stops_if_ended` parks the thread before the unwinding
// reaches the guard; should an unwinding come another way, the guard's destructor parks the thread
// for ever, before any destructor of ours runs, holding no lock of the interpreter and none of the
// module's (none is held across a host call), and the end of the process ends the thread. (3.14
// parks such a thread itself.) So every call that may run host code goes through calls.hpp: a
// method, an attribute, a path's `/`, str(), os.fspath() and the steps of an iteration. What stays
// bare is the C API on built-in types and the import of a module already loaded. Not covered: a
// caller's number or comparison written in Python, met by a bare conversion, and a finalizer written
// in Python, run by a reference that a frame of ours drops.
// The guard catches nothing: any C++ library runs it.
class EndedThreadStopsHere {
public:
    EndedThreadStopsHere() = default;
    EndedThreadStopsHere(const EndedThreadStopsHere&) = delete;
    EndedThreadStopsHere& operator=(const EndedThreadStopsHere&) = delete;
    ~EndedThreadStopsHere() {
        if (!returned_) {
            for (;;) ::pause();
        }
    }
    void returned() { returned_ = true; }

private:
    bool returned_ = false;
};

// `call(context)` with the C library's own catch of pthread_exit placed around it: a thread ended
// inside it parks here before the unwinding reaches any frame of ours (thread_exit.cpp). `call` is a
// C API call that throws no C++ exception.
PyObject* stops_if_ended(PyObject* (*call)(void*), void* context);

// `PyEval_RestoreThread(thread)`, parking there a thread that the interpreter ends instead.
void take_lock_back(PyThreadState* thread);

// `host_call()`, a C API call that may run the host's code: it returns, or the thread stops in it.
template <class HostCall>
PyObject* into_host(HostCall&& host_call) {
    EndedThreadStopsHere guard;
    using Call = std::remove_reference_t<HostCall>;
    PyObject* result = stops_if_ended([](void* call) { return (*static_cast<Call*>(call))(); },
                                      const_cast<void*>(static_cast<const void*>(&host_call)));
    guard.returned();
    return result;
}

// Registers, with the host's `atexit`, the step that holds new calls back and waits for those in
// flight; `atexit` runs it before the interpreter starts ending threads.
void hold_back_calls_at_exit();

}  // namespace python
