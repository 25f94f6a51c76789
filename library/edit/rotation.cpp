#include "edit/edit.hpp"
#include "python/atomic_write.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/paths.hpp"
#include "python/picture.hpp"
#include "python/text.hpp"
#include "python/values.hpp"

namespace edit {
namespace {

using python::Word;

// `degrees in (90, -90, 180, 270)`. An exact int compares by its value alone; anything else (a
// float, a bool, a value with its own `==`) is asked by the host's membership test.
bool is_quarter_or_half_turn(py::handle degrees) {
    if (PyLong_CheckExact(degrees.ptr())) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(degrees.ptr(), &overflow);
        if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
        return overflow == 0 && (value == 90 || value == -90 || value == 180 || value == 270);
    }
    return python::contains(py::make_tuple(90, -90, 180, 270), degrees);
}

// A byte-for-byte copy of the file as it is before the turn, under a name that never replaces an
// earlier copy: a name another writer takes meanwhile is chosen again. The copy is made in a
// temporary file (or in memory) and named once complete and on the disk, so no torn or empty file
// stands under an original's name, not even after a crash during the turn.
void keep_original(py::handle source) {
    py::object parent = python::attribute(source, Word::parent);
    py::object kept = python::joined(parent, python::word(Word::originals));
    python::call_method_with_keywords(kept, Word::mkdir, {Word::exist_ok}, py::bool_(true));
    py::str folder = python::text_of(kept);
    auto choose = [&] {
        py::object copy = python::call(python::global(python::Global::_destination), source, folder,
                                       py::none(), python::word(Word::rename));
        return python::Destination{copy, true};
    };
    py::object copy2 = python::attribute(python::global(python::Global::shutil), Word::copy2);
    python::copy_atomically(choose(), [&](py::handle path) { python::call(copy2, source, path); }, choose);
}

}  // namespace

// Turns each image clockwise by `degrees` and writes it back into its own file.
py::object rotate_files(const python::Args& args) {
    py::handle paths = args[0], degrees = args[1], keep = args[2];
    if (!is_quarter_or_half_turn(degrees)) {
        python::raise(python::Error::value, "degrees must be 90, -90, 180, or 270");
    }
    py::list written;
    for (py::handle element : python::items(paths)) {
        std::optional<py::object> source = python::selected_image(element);
        if (!source) continue;
        py::object opened = python::call(python::global(python::Global::open_oriented), *source);
        python::with_picture(opened, [&](py::handle picture) {
            py::object negative = -degrees;
            py::object turned = python::call_method_with_keywords(picture, Word::rotate, {Word::expand},
                                                                  negative, py::bool_(true));
            if (python::truth(keep)) keep_original(*source);
            // The suffix as spelled, not folded: a suffix without a writer of its own is refused.
            py::object key = python::lstrip_dots(python::lower(python::attribute(*source, Word::suffix)));
            python::call(python::global(python::Global::_save_image), turned, *source, key, py::int_(90));
            written.append(python::text_of(*source));
        });
    }
    return written;
}

}  // namespace edit
