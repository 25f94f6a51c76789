/*
 * Keeps a C++ key in a capsule that serves as the `self` of a built-in function object, so
 * reference counting frees the key once the callable is gone.
 */
#include "host/key_function.hpp"

#include "host/namespace.hpp"

namespace host {
namespace {

constexpr const char* capsule_name = "tovrel_image_viewer.library.key";

PyObject* call_key(PyObject* self, PyObject* argument) {
    auto* key = static_cast<KeyFunction*>(PyCapsule_GetPointer(self, capsule_name));
    if (key == nullptr) return nullptr;
    try {
        return (*key)(argument).release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

void free_key(PyObject* capsule) {
    delete static_cast<KeyFunction*>(PyCapsule_GetPointer(capsule, capsule_name));
}

// Python keeps a pointer to this entry, not a copy, so it must outlive every callable made from
// it.
PyMethodDef key_method = {"key", call_key, METH_O, nullptr};

}  // namespace

py::object key_function(KeyFunction key) {
    auto* owned = new KeyFunction(std::move(key));
    PyObject* capsule = PyCapsule_New(owned, capsule_name, free_key);
    if (capsule == nullptr) {
        // No capsule exists to run `free_key`, so the key is deleted by hand.
        delete owned;
        throw py::error_already_set();
    }
    auto self = py::reinterpret_steal<py::object>(capsule);
    // The function takes its own reference to the capsule; if creation fails, dropping `self`
    // frees the key.
    auto function = py::reinterpret_steal<py::object>(PyCFunction_New(&key_method, self.ptr()));
    if (!function) throw py::error_already_set();
    return function;
}

py::list sorted_by(py::handle iterable, KeyFunction key) {
    return builtin_sorted()(iterable, py::arg("key") = key_function(std::move(key)));
}

}  // namespace host
