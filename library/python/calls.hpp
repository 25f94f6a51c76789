// Calls into the host by its vectorcall protocol: no argument tuple, no keyword dict, and method
// names that are interned once. The callee still receives exactly what a Python call would give it.
// Each call is made `into_host`: a thread that the interpreter ends inside it stops there.
#pragma once

#include <initializer_list>

#include "python/thread_exit.hpp"
#include "python/words.hpp"

namespace python {

namespace detail {
inline py::object checked(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}
}  // namespace detail

// `callable(args...)`.
template <class... Arguments>
py::object call(py::handle callable, const Arguments&... arguments) {
    // A spare first slot lets a bound method put its instance there instead of copying the array.
    PyObject* stack[] = {nullptr, py::handle(arguments).ptr()...};
    return detail::checked(into_host([&] {
        return PyObject_Vectorcall(callable.ptr(), stack + 1,
                                   sizeof...(Arguments) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    }));
}

// `self.name(args...)`, the method looked up on `self` at each call as the host does.
template <class... Arguments>
py::object call_method(py::handle self, Word name, const Arguments&... arguments) {
    PyObject* stack[] = {self.ptr(), py::handle(arguments).ptr()...};
    return detail::checked(into_host([&] {
        return PyObject_VectorcallMethod(word(name).ptr(), stack, 1 + sizeof...(Arguments), nullptr);
    }));
}

namespace detail {
// The tuple of keyword names that vectorcall takes.
inline py::tuple keyword_names(std::initializer_list<Word> keywords) {
    auto names = py::reinterpret_steal<py::tuple>(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
    if (!names) throw py::error_already_set();
    Py_ssize_t index = 0;
    for (Word keyword : keywords) PyTuple_SET_ITEM(names.ptr(), index++, Py_NewRef(word(keyword).ptr()));
    return names;
}
}  // namespace detail

// `callable(positional..., k1=v1, ...)`: the names of the keywords in `keywords`, their values last
// among `arguments`.
template <class... Arguments>
py::object call_with_keywords(py::handle callable, std::initializer_list<Word> keywords,
                              const Arguments&... arguments) {
    py::tuple names = detail::keyword_names(keywords);
    PyObject* stack[] = {nullptr, py::handle(arguments).ptr()...};
    std::size_t positional = sizeof...(Arguments) - keywords.size();
    return detail::checked(into_host([&] {
        return PyObject_Vectorcall(callable.ptr(), stack + 1, positional | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                   names.ptr());
    }));
}

// `self.name(positional..., k1=v1, ...)`, the keywords as for `call_with_keywords`.
template <class... Arguments>
py::object call_method_with_keywords(py::handle self, Word name, std::initializer_list<Word> keywords,
                                     const Arguments&... arguments) {
    py::tuple names = detail::keyword_names(keywords);
    PyObject* stack[] = {self.ptr(), py::handle(arguments).ptr()...};
    std::size_t positional = 1 + sizeof...(Arguments) - keywords.size();
    return detail::checked(into_host(
        [&] { return PyObject_VectorcallMethod(word(name).ptr(), stack, positional, names.ptr()); }));
}

// `hasattr(type(value), name)`. A class whose metaclass is `type` itself answers from its own method
// resolution order, as the host's lookup would, without making and dropping an AttributeError.
inline bool type_has(py::handle value, Word name) {
    PyTypeObject* type = Py_TYPE(value.ptr());
    if (Py_IS_TYPE(reinterpret_cast<PyObject*>(type), &PyType_Type)) {
        return _PyType_Lookup(type, word(name).ptr()) != nullptr;
    }
    return PyObject_HasAttr(reinterpret_cast<PyObject*>(type), word(name).ptr()) == 1;
}

// `self.name`.
inline py::object attribute(py::handle self, Word name) {
    return detail::checked(into_host([&] { return PyObject_GetAttr(self.ptr(), word(name).ptr()); }));
}

// `left / right`: a path's join is the host's own code.
inline py::object joined(py::handle left, py::handle right) {
    return detail::checked(into_host([&] { return PyNumber_TrueDivide(left.ptr(), right.ptr()); }));
}

// `for (py::handle item : items(iterable))`: each item is asked for `into_host`, since a generator's
// next step is the host's code.
class Items {
public:
    explicit Items(py::handle iterable)
        : iterator_(detail::checked(into_host([&] { return PyObject_GetIter(iterable.ptr()); }))) {}

    struct End {};
    class Position {
    public:
        explicit Position(Items& items) : items_(items), item_(items.next()) {}
        py::handle operator*() const { return item_; }
        Position& operator++() {
            item_ = items_.next();
            return *this;
        }
        bool operator!=(End) const { return static_cast<bool>(item_); }

    private:
        Items& items_;
        py::object item_;
    };

    Position begin() { return Position(*this); }
    End end() const { return {}; }

private:
    // The next item, or none once the iterator is spent.
    py::object next() {
        PyObject* item = into_host([&] { return PyIter_Next(iterator_.ptr()); });
        if (item == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(item);
    }

    py::object iterator_;
};

inline Items items(py::handle iterable) {
    return Items(iterable);
}

}  // namespace python
