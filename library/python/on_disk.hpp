// The one boundary between the two layers: the disk layer runs with the interpreter lock released,
// so that other host threads run while a call waits on the disk, a share or a pipe's reader.
#pragma once

#include <utility>

#include "python/python.hpp"
#include "python/thread_exit.hpp"

namespace python {

// Releases the lock for its life and takes it back on every way out, a C++ exception included, so
// that a failed allocation in the disk layer reaches the host as MemoryError with the lock held.
class WithoutInterpreterLock {
public:
    WithoutInterpreterLock() : thread_(PyEval_SaveThread()) {}
    WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
    WithoutInterpreterLock& operator=(const WithoutInterpreterLock&) = delete;
    // The interpreter may end the thread as it takes the lock back: it stops there (thread_exit.hpp).
    ~WithoutInterpreterLock() noexcept(false) {
        EndedThreadStopsHere guard;
        take_lock_back(thread_);
        guard.returned();
    }

private:
    PyThreadState* thread_;
};

// `work()` without the lock: the only way into `disk/`. The work touches no Python object.
template <class Work>
decltype(auto) on_disk(Work&& work) {
    WithoutInterpreterLock unlocked;
    return std::forward<Work>(work)();
}

}  // namespace python
