/*
 * Resolves names against the module's dict and then the built-ins, and tells whether a name still
 * holds the object it had at initialisation. bind_namespace must run first, since it stores the
 * dict and interns the table's names; remember_original then records the values that is_original
 * compares by identity. The state is shared by the whole process and is given up in one of two
 * ways: released by unbind_namespace, or merely dropped by forget_namespace.
 */
#include "python/namespace.hpp"

#include <array>
#include <cstring>

#include "python/words.hpp"

namespace python {
namespace {

// One name the bodies look up: its text, its interned form and what the namespace held under it
// right after initialisation (for the fast paths). Found by text, never by the literal's address,
// since a build that does not merge equal literals gives each file its own copy.
struct Name {
    const char* text;
    PyObject* interned;
    // Owned, so the object stays alive and its address cannot be reused by a later one, which
    // would make the identity test pass wrongly.
    PyObject* original;
};

// In the order of `Global`.
std::array<Name, 16> names{{
    {"Path", nullptr, nullptr},
    {"is_image", nullptr, nullptr},
    {"open_oriented", nullptr, nullptr},
    {"_media_type", nullptr, nullptr},
    {"thumb_cache_dir", nullptr, nullptr},
    {"hashlib", nullptr, nullptr},
    {"BytesIO", nullptr, nullptr},
    {"Image", nullptr, nullptr},
    {"ImageOps", nullptr, nullptr},
    {"SAVE_FORMATS", nullptr, nullptr},
    {"IMAGE_SUFFIXES", nullptr, nullptr},
    {"_destination", nullptr, nullptr},
    {"_save_image", nullptr, nullptr},
    {"_fmt_key", nullptr, nullptr},
    {"shutil", nullptr, nullptr},
    {"datetime", nullptr, nullptr},
}};

// Process-wide and written only while the module initialises; owned references.
PyObject* module_dict = nullptr;
PyObject* builtins_module = nullptr;
PyObject* sorted_function = nullptr;
PyObject* round_function = nullptr;

// Indexes by the enumerator's value, so the table and the enum must change together:
// Global::hashlib is 5 and names[5] is "hashlib".
Name& entry(Global name) {
    return names[static_cast<std::size_t>(name)];
}

Name* find(const char* text) {
    for (Name& name : names) {
        if (std::strcmp(name.text, text) == 0) return &name;
    }
    return nullptr;
}

// The new reference is taken before the old one is released, so storing the object already held
// does not destroy it.
void replace(PyObject*& slot, py::handle value) {
    Py_XINCREF(value.ptr());
    Py_XSETREF(slot, value.ptr());
}

// The value under `key`: the namespace, then the built-ins, else the host's NameError.
py::object lookup(PyObject* key) {
    if (module_dict != nullptr) {
        PyObject* value = PyDict_GetItemWithError(module_dict, key);
        // The dict lends its reference, so one is added here; the attribute lookup below returns a
        // new one, which is taken over as it is.
        if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    if (builtins_module != nullptr) {
        PyObject* value = PyObject_GetAttr(builtins_module, key);
        if (value != nullptr) return py::reinterpret_steal<py::object>(value);
        // Only a missing attribute leads on to the NameError; any other failure is passed on
        // unchanged.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
    throw py::error_already_set();
}

bool holds_original(const Name& name) {
    if (module_dict == nullptr || name.original == nullptr) return false;
    PyObject* value = PyDict_GetItemWithError(module_dict, name.interned);
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    // Identity, not equality: an equal but different object counts as rebound, and so does a
    // deleted name, whose value is null here.
    return value == name.original;
}

}  // namespace

void bind_namespace(py::handle dict, py::handle builtins, py::handle sorted, py::handle round) {
    replace(module_dict, dict);
    replace(builtins_module, builtins);
    replace(sorted_function, sorted);
    replace(round_function, round);
    for (Name& name : names) {
        // Names interned by an earlier call are kept, so binding again replaces the four objects
        // without leaking strings.
        if (name.interned != nullptr) continue;
        name.interned = PyUnicode_InternFromString(name.text);
        if (name.interned == nullptr) throw py::error_already_set();
    }
    make_words();
}

void unbind_namespace() {
    Py_CLEAR(module_dict);
    Py_CLEAR(builtins_module);
    Py_CLEAR(sorted_function);
    Py_CLEAR(round_function);
    for (Name& name : names) {
        Py_CLEAR(name.interned);
        Py_CLEAR(name.original);
    }
    drop_words();
}

void forget_namespace() {
    // No reference count is touched: the objects went with their interpreter, and releasing them
    // now would reach into dead memory. Null slots let a later bind_namespace start afresh.
    module_dict = builtins_module = sorted_function = round_function = nullptr;
    for (Name& name : names) name.interned = name.original = nullptr;
    forget_words();
}

py::object global(Global name) {
    return lookup(entry(name).interned);
}

py::object global(const char* text) {
    if (const Name* name = find(text); name != nullptr && name->interned != nullptr) {
        return lookup(name->interned);
    }
    py::str key(text);
    return lookup(key.ptr());
}

void remember_original(const char* text) {
    Name* name = find(text);
    // A name outside the table, or one not yet interned, is ignored, and is_original then answers
    // false for it.
    if (name == nullptr || name->interned == nullptr) return;
    PyObject* value = PyDict_GetItemWithError(module_dict, name->interned);
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    Py_XINCREF(value);
    // A name missing from the dict stores null, which also makes is_original false, so no fast
    // path is taken for it.
    Py_XSETREF(name->original, value);
}

bool is_original(Global name) {
    return holds_original(entry(name));
}

bool is_original(const char* text) {
    const Name* name = find(text);
    return name != nullptr && holds_original(*name);
}

// Borrowed from the slot, and null until bind_namespace has run.
py::handle builtin_sorted() {
    return sorted_function;
}
py::handle builtin_round() {
    return round_function;
}

}  // namespace python
