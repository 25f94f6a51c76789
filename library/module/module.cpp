// The module as the host imports it: one exported symbol, a create step and an execution step.
#include <cstdint>

#include "module/function_table.hpp"
#include "module/function_type.hpp"
#include "python/namespace.hpp"
#include "python/thread_exit.hpp"
#include "view/view.hpp"

namespace module {
namespace {

constexpr const char* dotted_name = "tovrel_image_viewer.library";

// Process-wide: the module may live in one interpreter only, and exists at most once.
std::int64_t first_interpreter = -1;
PyObject* process_module = nullptr;

// Kept in the interpreter's own state dict while the module lives there. An embedding host that
// finalises the interpreter and starts it again clears that dict, and the module then learns that
// what it holds belongs to the finished run.
constexpr const char* run_marker = "tovrel_image_viewer.library";

// Without a state dict the runs cannot be told apart, and the module counts as this run's.
bool held_by_this_run() {
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    return state == nullptr || PyDict_GetItemString(state, run_marker) != nullptr;
}

void mark_run(bool held) {
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (state == nullptr) return;
    if (held) {
        if (PyDict_SetItemString(state, run_marker, Py_True) < 0) throw py::error_already_set();
    } else if (PyDict_GetItemString(state, run_marker) != nullptr) {
        if (PyDict_DelItemString(state, run_marker) < 0) PyErr_Clear();
    }
}

// The references of a finished run point into an interpreter that no longer exists: dropped, never
// released, so that this run starts as a new process would.
void forget_finished_run() {
    process_module = nullptr;
    python::forget_namespace();
    view::forget_media_types();
    forget_function_type();
}

bool same_interpreter() {
    std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return false;
    if (first_interpreter == -1) first_interpreter = current;
    if (current != first_interpreter) {
        PyErr_SetString(
            PyExc_ImportError,
            "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return false;
    }
    return true;
}

// Copies one attribute of the import specification into the namespace.
void copy_spec_attribute(py::handle spec, py::dict& namespace_, const char* from, const char* to,
                         bool skip_none) {
    py::object value = spec.attr(from);
    if (skip_none && value.is_none()) return;
    namespace_[to] = value;
}

// ---- create step ---------------------------------------------------------------------------------

PyObject* create(PyObject* spec_object, PyModuleDef* definition) {
    if (!same_interpreter()) return nullptr;
    if (process_module != nullptr && !held_by_this_run()) forget_finished_run();
    if (process_module != nullptr) return Py_NewRef(process_module);
    try {
        py::handle spec(spec_object);
        py::object name = spec.attr("name");
        auto created = py::reinterpret_steal<py::object>(PyModule_NewObject(name.ptr()));
        if (!created) throw py::error_already_set();
        // Rebuilt so that the namespace starts with exactly these attributes, in this order.
        auto namespace_ = py::reinterpret_borrow<py::dict>(PyModule_GetDict(created.ptr()));
        PyDict_Clear(namespace_.ptr());
        namespace_["__name__"] = name;
        namespace_["__doc__"] = py::str(definition->m_doc);
        copy_spec_attribute(spec, namespace_, "loader", "__loader__", false);
        copy_spec_attribute(spec, namespace_, "origin", "__file__", false);
        copy_spec_attribute(spec, namespace_, "parent", "__package__", false);
        copy_spec_attribute(spec, namespace_, "submodule_search_locations", "__path__", true);
        return created.release().ptr();
    }
    RETHROW_THREAD_EXIT catch (...) {
        python::set_error_from_current_exception();
        return nullptr;
    }
}

// ---- execution step ------------------------------------------------------------------------------

void warn_on_version_mismatch() {
    const char* running = Py_GetVersion();
    int major = 0, minor = 0;
    if (std::sscanf(running, "%d.%d", &major, &minor) != 2) return;
    if (major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) return;
    if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                         "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                         PY_MAJOR_VERSION, PY_MINOR_VERSION, dotted_name, "does not match", major,
                         minor) < 0) {
        throw py::error_already_set();
    }
}

void register_in_loaded_modules(py::handle module_object) {
    PyObject* loaded = PyImport_GetModuleDict();
    PyObject* present = PyDict_GetItemString(loaded, dotted_name);
    if (present == nullptr && PyDict_SetItemString(loaded, dotted_name, module_object.ptr()) < 0) {
        throw py::error_already_set();
    }
}

py::object import_module(const char* name, py::handle fromlist) {
    auto imported = py::reinterpret_steal<py::object>(
        PyImport_ImportModuleLevel(name, nullptr, nullptr, fromlist.ptr(), 0));
    if (!imported) throw py::error_already_set();
    return imported;
}

// `from <package> import <name>`: the attribute, else the already loaded submodule of that name.
py::object import_from(py::handle package, const char* name) {
    py::str attribute(name);
    PyObject* value = PyObject_GetAttr(package.ptr(), attribute.ptr());
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    py::str full_name = py::str("{}.{}").format(package.attr("__name__"), attribute);
    PyObject* submodule = PyDict_GetItemWithError(PyImport_GetModuleDict(), full_name.ptr());
    if (submodule != nullptr) return py::reinterpret_borrow<py::object>(submodule);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "cannot import name %S", attribute.ptr());
    throw py::error_already_set();
}

void bind_imports(py::dict& namespace_) {
    py::tuple nothing;
    namespace_["hashlib"] = import_module("hashlib", nothing);
    namespace_["shutil"] = import_module("shutil", nothing);
    namespace_["datetime"] = import_from(import_module("datetime", py::make_tuple("datetime")), "datetime");
    namespace_["BytesIO"] = import_from(import_module("io", py::make_tuple("BytesIO")), "BytesIO");
    namespace_["Path"] = import_from(import_module("pathlib", py::make_tuple("Path")), "Path");
    py::object pil = import_module("PIL", py::make_tuple("Image", "ImageOps"));
    namespace_["Image"] = import_from(pil, "Image");
    namespace_["ImageOps"] = import_from(pil, "ImageOps");
}

void bind_tables(py::dict& namespace_) {
    py::set suffixes;
    for (const char* suffix : {".avif", ".bmp", ".gif", ".ico", ".jfif", ".jpe", ".jpeg", ".jpg", ".pbm",
                               ".pgm", ".png", ".ppm", ".tif", ".tiff", ".webp"}) {
        suffixes.add(py::str(suffix));
    }
    namespace_["IMAGE_SUFFIXES"] = suffixes;
    py::dict formats;
    formats["bmp"] = "BMP";
    formats["gif"] = "GIF";
    formats["jpg"] = "JPEG";
    formats["png"] = "PNG";
    formats["tif"] = "TIFF";
    formats["webp"] = "WEBP";
    namespace_["SAVE_FORMATS"] = formats;
}

void bind_functions(py::dict& namespace_) {
    make_function_type();
    for (const FunctionSpec& spec : function_table()) namespace_[spec.name] = make_function(spec, namespace_);
}

// Steps 2 to 8: everything after the module object has been accepted.
void initialise(py::handle module_object) {
    auto namespace_ = py::reinterpret_borrow<py::dict>(PyModule_GetDict(module_object.ptr()));
    warn_on_version_mismatch();
    register_in_loaded_modules(module_object);
    py::module_ builtins = py::module_::import("builtins");
    py::object sorted = builtins.attr("sorted");
    py::object round = builtins.attr("round");
    python::bind_namespace(namespace_, builtins, sorted, round);
    namespace_["__builtins__"] = builtins;
    bind_imports(namespace_);
    bind_tables(namespace_);
    view::make_media_types();
    bind_functions(namespace_);
    python::hold_back_calls_at_exit();
    namespace_["__test__"] = py::dict();
    // The fast paths, and the batch edits' claim of a free output name, hold only while these are the
    // module's own.
    for (const char* name : {"Path", "is_image", "IMAGE_SUFFIXES", "open_oriented", "thumb_cache_dir",
                             "_destination", "_save_image", "Image", "ImageOps"}) {
        python::remember_original(name);
    }
}

int exec(PyObject* module_object) {
    if (process_module != nullptr) {
        if (process_module == module_object) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'library' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    process_module = Py_NewRef(module_object);
    try {
        mark_run(true);
        initialise(module_object);
        return 0;
    }
    RETHROW_THREAD_EXIT catch (...) {
        python::set_error_from_current_exception();
    }
    {
        py::error_scope pending;  // the import's error, kept aside while the module is forgotten
        Py_CLEAR(process_module);
        mark_run(false);
        python::unbind_namespace();
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init tovrel_image_viewer.library");
    python::add_traceback_entry("init tovrel_image_viewer.library");
    return -1;
}

// ---- tables --------------------------------------------------------------------------------------

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "library",
    "Folder listing and image edits. Paths stay on this machine.",
    0,
    no_methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace module

extern "C" PyMODINIT_FUNC PyInit_library() {
    return PyModuleDef_Init(&module::definition);
}
