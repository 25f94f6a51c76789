/*
 * Implements the Python function objects that wrap the table's rows. make_function_type must run
 * before make_function, which builds an object from a row; calls then enter through the vectorcall
 * field, where call has bind sort the arguments into parameter order and passes them to the row's
 * body. A failure comes back as a null result with a Python error set. The rest of the type
 * answers introspection with values taken from the same row and takes part in garbage collection,
 * because a function and the namespace it is bound in refer to each other.
 */
#include "module/function_type.hpp"

#include <structmember.h>

#include <array>
#include <string>

#include "python/thread_exit.hpp"

namespace module {
namespace {

constexpr const char* module_name = "tovrel_image_viewer.library";
// Has to equal the size of FunctionSpec::parameters, because bind indexes its array by parameter
// position. resize_files already uses all 7.
constexpr std::size_t max_parameters = 7;

struct Function {
    PyObject_HEAD vectorcallfunc vectorcall;
    const FunctionSpec* spec;
    PyObject* name;  // also __qualname__
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;     // tuple or None
    PyObject* annotations;  // dict
    PyObject* globals;      // the module's namespace, where the declared types are names
    PyObject* dict;         // __dict__, for attributes the host sets
    PyObject* weak_references;
    // A pointer, because the object's memory is allocated without running C++ constructors;
    // dealloc deletes it.
    std::string* traced_name;
};

// Made by the execution step, so that an interpreter started again gets a type of its own.
PyObject* function_type = nullptr;

Function* as_function(PyObject* self) {
    return reinterpret_cast<Function*>(self);
}

// "f() takes exactly 3 positional arguments (2 given)" and its "at least" / "at most" forms.
void count_error(const FunctionSpec& spec, const char* word, Py_ssize_t expected, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", spec.name,
                 word, expected, expected == 1 ? "" : "s", given);
}

void too_few_error(const FunctionSpec& spec, Py_ssize_t given) {
    // With a default the last parameter may be left out, so the minimum is n - 1:
    // thumbnail_bytes() with nothing passed takes at least 1 positional argument (0 given).
    auto n = static_cast<Py_ssize_t>(spec.parameter_count);
    if (spec.default_count == 0)
        count_error(spec, "exactly", n, given);
    else
        count_error(spec, "at least", n - 1, given);
}

int parameter_index(const FunctionSpec& spec, PyObject* keyword) {
    for (std::size_t i = 0; i < spec.parameter_count; ++i) {
        if (PyUnicode_CompareWithASCIIString(keyword, spec.parameters[i].name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

PyObject* default_value(const Default& value) {
    if (value.kind == Default::Kind::boolean) return PyBool_FromLong(value.value);
    return PyLong_FromLong(value.value);
}

// Binds a call to the parameters as a Python function with these parameters would, with the
// messages of the host's own functions. Fills `bound` with borrowed references.
bool bind(Function* function, PyObject* const* args, Py_ssize_t given, PyObject* kwnames,
          std::array<PyObject*, max_parameters>& bound) {
    const FunctionSpec& spec = *function->spec;
    auto n = static_cast<Py_ssize_t>(spec.parameter_count);
    Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;

    if (n == 0) {
        if (keywords > 0) {
            PyErr_Format(PyExc_TypeError, "%.200s() %s", spec.name, "takes no keyword arguments");
            return false;
        }
        if (given > 0) {
            PyErr_Format(PyExc_TypeError, "%.200s() %s (%zd given)", spec.name, "takes no arguments", given);
            return false;
        }
        return true;
    }
    // Has to come before the copy loop, which could otherwise write past the seven slots of bound.
    if (given > n) {
        count_error(spec, spec.default_count == 0 ? "exactly" : "at most", n, given);
        return false;
    }
    // Without keywords the positional count alone settles it. With keywords the gaps show only
    // after they are placed, in the last loop.
    if (keywords == 0 && given < n - static_cast<Py_ssize_t>(spec.default_count)) {
        too_few_error(spec, given);
        return false;
    }
    for (Py_ssize_t i = 0; i < given; ++i) bound[i] = args[i];
    for (Py_ssize_t i = 0; i < keywords; ++i) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, i);
        if (!PyUnicode_Check(keyword)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", spec.name);
            return false;
        }
        int index = parameter_index(spec, keyword);
        if (index < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", spec.name, keyword);
            return false;
        }
        if (index < given) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", spec.name,
                         keyword);
            return false;
        }
        // Only a C caller can name one keyword twice; a Python function reports it so.
        if (bound[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", spec.name, keyword);
            return false;
        }
        // Keyword values follow the positional ones in args. For rotate_files(p,
        // keep_original=True, degrees=90) given is 1, so args[1] goes to bound[2] and args[2] to
        // bound[1].
        bound[index] = args[given + i];
    }
    // With default_count 0 the loop does not run, so function->defaults, which is then None, is
    // not read as a tuple.
    std::size_t first_default = spec.parameter_count - spec.default_count;
    for (std::size_t i = first_default; i < spec.parameter_count; ++i) {
        if (bound[i] == nullptr) bound[i] = PyTuple_GET_ITEM(function->defaults, i - first_default);
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (bound[i] == nullptr) {
            // i counts the parameters filled before the first gap: rename_file(new_name=x) stops
            // at i = 0 and reports 0 given.
            too_few_error(spec, i);
            return false;
        }
    }
    return true;
}

PyObject* call(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    python::CallInFlight in_flight;
    Function* function = as_function(self);
    std::array<PyObject*, max_parameters> bound{};
    // A binding error returns without a traceback entry, since the body was never entered.
    if (!bind(function, args, PyVectorcall_NARGS(nargsf), kwnames, bound)) return nullptr;
    try {
        py::object result = function->spec->body(python::Args(bound.data(), function->spec->parameter_count));
        if (!result) {
            // An empty result means the body failed without throwing; its error is kept if one is
            // set, as a null return without an error would break the calling convention.
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "function returned no result");
        } else {
            return result.release().ptr();
        }
    }
    RETHROW_THREAD_EXIT catch (...) {
        python::set_error_from_current_exception();
    }
    python::add_traceback_entry(function->traced_name->c_str());
    return nullptr;
}

// `inspect.signature()` and help() read this: the real parameters, defaults and declared types.
PyObject* get_signature(PyObject* self, void*) {
    // Built afresh at each read. The parameter kind matches bind, which takes each one by position
    // or by name.
    Function* function = as_function(self);
    const FunctionSpec& spec = *function->spec;
    try {
        py::module_ inspect = py::module_::import("inspect");
        py::object parameter = inspect.attr("Parameter");
        py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
        py::list parameters;
        std::size_t first_default = spec.parameter_count - spec.default_count;
        for (std::size_t i = 0; i < spec.parameter_count; ++i) {
            py::dict options;
            options["annotation"] = py::str(spec.parameters[i].annotation);
            if (i >= first_default) {
                options["default"] = py::reinterpret_borrow<py::object>(
                    PyTuple_GET_ITEM(function->defaults, i - first_default));
            }
            parameters.append(parameter(py::str(spec.parameters[i].name), kind, **options));
        }
        py::object signature =
            inspect.attr("Signature")(parameters, py::arg("return_annotation") = py::str(spec.returns));
        return signature.release().ptr();
    }
    RETHROW_THREAD_EXIT catch (...) {
        python::set_error_from_current_exception();
        return nullptr;
    }
}

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->name, self);
}

// Like the host's built-in functions, the objects do not bind to instances as methods; having a
// __get__ lets help() and inspect treat them as routines.
PyObject* descr_get(PyObject* self, PyObject*, PyObject*) {
    return Py_NewRef(self);
}

// Pickled and copied by reference, as the host's own functions are: by the module and the name.
PyObject* reduce(PyObject* self, PyObject*) {
    // Pickle looks the returned string up in the module and refuses if another object is found
    // there, so a function whose name has been rebound cannot be pickled.
    return Py_NewRef(as_function(self)->name);
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    // Instances of a heap type own a reference to it, so the collector has to see that one too.
    // The fields left out hold strings, None, or a tuple of one bool or int, none of which can
    // lead back to the function.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_function(self)->annotations);
    Py_VISIT(as_function(self)->globals);
    Py_VISIT(as_function(self)->dict);
    return 0;
}

// Py_CLEAR leaves null behind, so dealloc can run this again after the collector has.
int clear(PyObject* self) {
    Py_CLEAR(as_function(self)->annotations);
    Py_CLEAR(as_function(self)->globals);
    Py_CLEAR(as_function(self)->dict);
    return 0;
}

void dealloc(PyObject* self) {
    Function* function = as_function(self);
    PyTypeObject* type = Py_TYPE(self);
    // Untracked first, so that the collector cannot visit an object whose fields are being
    // released.
    PyObject_GC_UnTrack(self);
    if (function->weak_references != nullptr) PyObject_ClearWeakRefs(self);
    clear(self);
    Py_CLEAR(function->name);
    Py_CLEAR(function->module);
    Py_CLEAR(function->doc);
    Py_CLEAR(function->defaults);
    delete function->traced_name;
    PyObject_GC_Del(self);
    // The type goes last: it was read before the memory was freed, and the instance's reference
    // kept it alive until here.
    Py_DECREF(type);
}

// The three offset entries are read by PyType_FromSpec to find the vectorcall pointer, the
// attribute dict and the weak reference list. The others show as read-only attributes.
PyMemberDef members[] = {
    {"__name__", T_OBJECT, offsetof(Function, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(Function, name), READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(Function, module), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(Function, doc), READONLY, nullptr},
    {"__defaults__", T_OBJECT, offsetof(Function, defaults), READONLY, nullptr},
    {"__annotations__", T_OBJECT, offsetof(Function, annotations), READONLY, nullptr},
    {"__globals__", T_OBJECT, offsetof(Function, globals), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Function, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(Function, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(Function, weak_references), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// No type docstring: the type's `__doc__` would take the place of each function's own.
PyType_Slot slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_descr_get, reinterpret_cast<void*>(descr_get)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(clear)},
    {Py_tp_members, members},
    {Py_tp_getset, getset},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// HAVE_VECTORCALL needs the offset from members, and PyVectorcall_Call as tp_call serves callers
// that pass a tuple and a dict. Instantiation from Python is barred because only make_function
// fills in spec and vectorcall.
PyType_Spec function_spec = {
    .name = "tovrel_image_viewer.library.function",
    .basicsize = sizeof(Function),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_IMMUTABLETYPE |
             Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = slots,
};

}  // namespace

void make_function_type() {
    PyObject* type = PyType_FromSpec(&function_spec);
    if (type == nullptr) throw py::error_already_set();
    Py_XSETREF(function_type, type);
}

void forget_function_type() {
    function_type = nullptr;
}

py::object make_function(const FunctionSpec& spec, py::handle globals) {
    // The strings, the defaults and the annotations are built first and held by owning wrappers,
    // so an error up to the allocation frees them all.
    py::str name(spec.name);
    py::object doc = spec.doc ? py::object(py::str(spec.doc)) : py::object(py::none());
    py::object defaults = py::none();
    if (spec.default_count > 0) {
        py::tuple values(spec.default_count);
        for (std::size_t i = 0; i < spec.default_count; ++i) {
            PyObject* value = default_value(spec.defaults[i]);
            if (!value) throw py::error_already_set();
            PyTuple_SET_ITEM(values.ptr(), static_cast<Py_ssize_t>(i), value);
        }
        defaults = values;
    }
    py::dict annotations;
    for (std::size_t i = 0; i < spec.parameter_count; ++i) {
        annotations[py::str(spec.parameters[i].name)] = py::str(spec.parameters[i].annotation);
    }
    annotations["return"] = py::str(spec.returns);
    py::str module(module_name);

    // The new object's own fields are uninitialised, so each is set before anything can throw and
    // dealloc could read them.
    Function* function = PyObject_GC_New(Function, reinterpret_cast<PyTypeObject*>(function_type));
    if (function == nullptr) throw py::error_already_set();
    function->vectorcall = call;
    function->spec = &spec;
    function->name = name.release().ptr();
    function->module = module.release().ptr();
    function->doc = doc.release().ptr();
    function->defaults = defaults.release().ptr();
    function->annotations = annotations.release().ptr();
    function->globals = Py_NewRef(globals.ptr());
    function->dict = nullptr;
    function->weak_references = nullptr;
    function->traced_name = nullptr;
    // From here the wrapper owns the object. If the next line throws, dealloc runs with
    // traced_name still null, which delete accepts.
    auto object = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(function));
    function->traced_name = new std::string(std::string(module_name) + "." + spec.name);
    // Tracked last, once traverse would find valid fields.
    PyObject_GC_Track(function);
    return object;
}

}  // namespace module
