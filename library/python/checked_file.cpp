/*
 * Writes to a borrowed descriptor while tracking how far the data should reach, for C++ callers
 * and for host code through a file-like object. Both ways share one `State`, and their writes meet
 * in `write_all`, which advances the position and the furthest end. After the last write, and
 * before the `CheckedFile` goes, `check_size` compares that end with the size the system reports.
 * Destroying the `CheckedFile` marks the state closed, so host methods that outlive it raise.
 */
#include "python/checked_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "disk/file_writes.hpp"
#include "python/calls.hpp"
#include "python/on_disk.hpp"
#include "python/thread_exit.hpp"

namespace python {

// Shared by the C++ side and the host file object, so that a file object kept past the write finds
// the file closed instead of a descriptor that means something else by then.
struct CheckedFile::State {
    int fd = -1;
    // Kept in step by writes and seeks, so `tell` needs no system call; it starts at 0, as does
    // `end`, so the descriptor is expected at the start of an empty file.
    off_t position = 0;
    off_t end = 0;        // the furthest offset written
    bool direct = false;  // the descriptor was handed to an encoder that writes and checks on its own
    py::object name;
};

namespace {

using State = CheckedFile::State;

constexpr const char* capsule_name = "tovrel_image_viewer.library.file";

State& open_state(State& state) {
    if (state.fd < 0) raise(Error::value, "I/O operation on closed file.");
    return state;
}

// An interrupted write runs the host's signal handlers (which may raise) and goes on.
void write_all(State& state, const char* data, std::size_t size) {
    while (size > 0) {
        std::size_t written = 0;
        int err = on_disk([&] { return disk::write_all(state.fd, data, size, &written); });
        // Progress is counted before the error is looked at, so a retry never repeats bytes: if 40
        // of 100 were written before EINTR, the next round starts at byte 40 with 60 left.
        data += written;
        size -= written;
        state.position += static_cast<off_t>(written);
        // Rewriting earlier bytes must not lower the end: 10 bytes, a seek to 4 and 3 more leave
        // the position at 7 and the end at 10.
        state.end = std::max(state.end, state.position);
        if (err == EINTR) {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            continue;
        }
        if (err != 0) raise_os_error(err, state.name);
    }
}

State& state_of(PyObject* self) {
    auto* state = static_cast<std::shared_ptr<State>*>(PyCapsule_GetPointer(self, capsule_name));
    if (state == nullptr) throw py::error_already_set();
    return open_state(**state);
}

// The host's bytes-like protocol, released on every way out.
class BytesView {
public:
    explicit BytesView(PyObject* data) {
        // When this throws, the destructor does not run, so a view that was never acquired is not
        // released.
        if (PyObject_GetBuffer(data, &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    // A copy would release the same view a second time.
    BytesView(const BytesView&) = delete;
    BytesView& operator=(const BytesView&) = delete;
    ~BytesView() { PyBuffer_Release(&view_); }
    const char* data() const { return static_cast<const char*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_;
};

// No C++ exception may pass through the host's C frames, so it becomes the host's pending error
// and a null result. On success, `release` hands the new reference to the caller.
template <class Body>
PyObject* guarded(Body&& body) {
    try {
        return body().release().ptr();
    }
    // Handlers are tried in order, so the macro has to stand before the catch-all.
    RETHROW_THREAD_EXIT catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

PyObject* file_write(PyObject* self, PyObject* data) {
    return guarded([&] {
        State& state = state_of(self);
        BytesView bytes(data);
        write_all(state, bytes.data(), bytes.size());
        return py::int_(bytes.size());
    });
}

PyObject* file_seek(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    return guarded([&] {
        State& state = state_of(self);
        if (count < 1 || count > 2) {
            raise(Error::type, py::str("seek() takes 1 or 2 arguments ({} given)").format(count));
        }
        long long offset = PyLong_AsLongLong(args[0]);
        // -1 is both a valid offset, as in `seek(-1, 2)`, and the conversion's error value; only a
        // pending error tells them apart.
        if (offset == -1 && PyErr_Occurred()) throw py::error_already_set();
        int whence = SEEK_SET;
        if (count == 2) {
            long value = PyLong_AsLong(args[1]);
            if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
            whence = static_cast<int>(value);
        }
        off_t position = 0;
        int err = on_disk([&] { return disk::seek(state.fd, static_cast<off_t>(offset), whence, position); });
        if (err != 0) raise_os_error(err, state.name);
        // `end` stays as it is, because seeking past the end does not lengthen a file until
        // something is written there.
        state.position = position;
        return py::int_(static_cast<long long>(position));
    });
}

PyObject* file_tell(PyObject* self, PyObject*) {
    return guarded([&] { return py::int_(static_cast<long long>(state_of(self).position)); });
}

// Every byte is handed to the system as it is written: nothing waits in a buffer.
PyObject* file_flush(PyObject* self, PyObject*) {
    return guarded([&] {
        state_of(self);
        return py::none();
    });
}

PyObject* file_fileno(PyObject* self, PyObject*) {
    return guarded([&] {
        State& state = state_of(self);
        // Writes made through the bare descriptor bypass `position` and `end`, so from here on
        // `check_size` no longer compares sizes.
        state.direct = true;
        return py::int_(state.fd);
    });
}

// Drops only the capsule's share; the state lives on while the `CheckedFile` still holds its own.
void free_state(PyObject* capsule) {
    delete static_cast<std::shared_ptr<State>*>(PyCapsule_GetPointer(capsule, capsule_name));
}

PyMethodDef file_methods[] = {
    {"write", file_write, METH_O, nullptr},
    {"seek", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(file_seek)), METH_FASTCALL, nullptr},
    {"tell", file_tell, METH_NOARGS, nullptr},
    {"flush", file_flush, METH_NOARGS, nullptr},
};

PyMethodDef descriptor_method = {"fileno", file_fileno, METH_NOARGS, nullptr};

}  // namespace

CheckedFile::CheckedFile(int fd, py::handle name) : state_(std::make_shared<State>()) {
    state_->fd = fd;
    state_->name = py::reinterpret_borrow<py::object>(name);
}

CheckedFile::~CheckedFile() {
    // The descriptor is not closed here; that remains with whoever passed it in.
    state_->fd = -1;
}

void CheckedFile::write(std::string_view data) {
    write_all(open_state(*state_), data.data(), data.size());
}

void CheckedFile::check_size() const {
    struct stat status;
    if (int err = on_disk([&] { return disk::status_of(state_->fd, status); }))
        raise_os_error(err, state_->name);
    // Pipes and devices have no size to compare. For a regular file, 10 bytes written but 8
    // reported raises EIO.
    if (S_ISREG(status.st_mode) && !state_->direct && status.st_size != state_->end)
        raise_os_error(EIO, state_->name);
}

py::object CheckedFile::host_file(bool with_descriptor) {
    // The first call decides whether `fileno` is offered; later calls return the same object
    // whatever they ask for.
    if (host_file_) return host_file_;
    auto* shared = new std::shared_ptr<State>(state_);
    PyObject* capsule = PyCapsule_New(shared, capsule_name, free_state);
    if (capsule == nullptr) {
        // Without a capsule, `free_state` will never run, so the share is deleted by hand.
        delete shared;
        throw py::error_already_set();
    }
    auto self = py::reinterpret_steal<py::object>(capsule);
    py::dict methods;
    auto add = [&](PyMethodDef& method) {
        // Each function holds a reference to the capsule, so a single method kept by the host
        // keeps the state alive. The method tables are static because the functions point into
        // them.
        auto function = py::reinterpret_steal<py::object>(PyCFunction_New(&method, self.ptr()));
        if (!function) throw py::error_already_set();
        methods[method.ml_name] = function;
    };
    for (PyMethodDef& method : file_methods) add(method);
    if (with_descriptor) add(descriptor_method);
    host_file_ = attribute(py::module_::import("types"), Word::SimpleNamespace)(**methods);
    return host_file_;
}

}  // namespace python
