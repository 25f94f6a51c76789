/*
 * Looks names up as Python code in the module would, in the module's dict first and the builtins
 * second, and tells whether a name still holds the object it held at initialisation.
 * bind_namespace has to run before remember_original, which reads the module dict; is_original
 * then compares the dict's present value with the remembered one. The lookups share one cache of
 * interned name objects.
 */
#include "host/namespace.hpp"

#include <array>
#include <unordered_map>
#include <utility>

namespace host {
namespace {

// Process-wide and written only while the module initialises; owned references, never released,
// since the module lives as long as the process.
PyObject* module_dict = nullptr;
PyObject* builtins_module = nullptr;
PyObject* sorted_function = nullptr;
PyObject* round_function = nullptr;

// What the namespace held after initialisation, for the fast paths.
std::array<std::pair<const char*, PyObject*>, 16> originals{};

// Interned names, keyed by the address of the literal that spells them; owned for the process's life.
std::unordered_map<const char*, PyObject*> interned;

// Returns a borrowed reference; the map keeps the owned one. The key is the pointer itself, so
// name must stay valid and unchanged for the life of the process: a reused buffer would find the
// name it spelled before.
PyObject* interned_name(const char* name) {
    auto found = interned.find(name);
    if (found != interned.end()) return found->second;
    PyObject* object = PyUnicode_InternFromString(name);
    if (object == nullptr) throw py::error_already_set();
    interned.emplace(name, object);
    return object;
}

void replace(PyObject*& slot, py::handle value) {
    // Takes the new reference before the old one goes, so binding the object already in the slot
    // cannot free it.
    Py_XINCREF(value.ptr());
    Py_XSETREF(slot, value.ptr());
}

}  // namespace

void bind_namespace(py::handle dict, py::handle builtins, py::handle sorted, py::handle round) {
    replace(module_dict, dict);
    replace(builtins_module, builtins);
    replace(sorted_function, sorted);
    replace(round_function, round);
}

void unbind_namespace() {
    Py_CLEAR(module_dict);
    Py_CLEAR(builtins_module);
    Py_CLEAR(sorted_function);
    Py_CLEAR(round_function);
}

py::object global(const char* name) {
    PyObject* key = interned_name(name);
    if (module_dict != nullptr) {
        PyObject* value = PyDict_GetItemWithError(module_dict, key);
        if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    if (builtins_module != nullptr) {
        PyObject* value = PyObject_GetAttr(builtins_module, key);
        if (value != nullptr) return py::reinterpret_steal<py::object>(value);
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
    throw py::error_already_set();
}

void remember_original(const char* name) {
    PyObject* value = PyDict_GetItemWithError(module_dict, interned_name(name));
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    for (auto& [text, object] : originals) {
        if (text == nullptr || text == name) {
            text = name;
            // Holding the object keeps its address from being reused, which the pointer comparison
            // in is_original relies on.
            Py_XINCREF(value);
            Py_XSETREF(object, value);
            return;
        }
    }
}

bool is_original(const char* name) {
    if (module_dict == nullptr) return false;
    PyObject* value = PyDict_GetItemWithError(module_dict, interned_name(name));
    if (value == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    for (const auto& [text, object] : originals) {
        if (text == name) return object == value;
    }
    return false;
}

// Borrowed handles, null before bind_namespace and after unbind_namespace.
py::handle builtin_sorted() { return sorted_function; }
py::handle builtin_round() { return round_function; }

}  // namespace host
