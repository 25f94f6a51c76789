#include "edit/edit.hpp"
#include "host/atomic_write.hpp"
#include "host/calls.hpp"
#include "host/namespace.hpp"
#include "host/paths.hpp"
#include "host/picture.hpp"
#include "host/text.hpp"
#include "host/values.hpp"

namespace edit {
namespace {

using host::Word;

// `degrees in (90, -90, 180, 270)`. An exact int compares by its value alone; anything else (a
// float, a bool, a value with its own `==`) is asked by the host's membership test.
bool is_quarter_or_half_turn(py::handle degrees) {
    if (PyLong_CheckExact(degrees.ptr())) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(degrees.ptr(), &overflow);
        if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
        return overflow == 0 && (value == 90 || value == -90 || value == 180 || value == 270);
    }
    return host::contains(py::make_tuple(90, -90, 180, 270), degrees);
}

// A byte-for-byte copy of the file as it is before the turn, under a name that never replaces an
// earlier copy. The copy is made in a temporary file and named once complete and on the disk, so no
// torn or empty file stands under an original's name, not even after a crash during the turn.
void keep_original(py::handle source) {
    py::object parent = host::attribute(source, Word::parent);
    py::object kept = parent / host::word(Word::originals);
    host::call_method_with_keywords(kept, Word::mkdir, {Word::exist_ok}, py::bool_(true));
    py::str folder = host::text_of(kept);
    auto choose = [&] {
        py::object copy = host::call(host::global(host::Global::_destination), source, folder, py::none(),
                                     host::word(Word::rename));
        return host::Destination{copy, true};
    };
    py::object copy2 = host::attribute(host::global(host::Global::shutil), Word::copy2);
    host::copy_atomically(choose(), [&](py::handle path) { host::call(copy2, source, path); }, choose);
}

}  // namespace

// Turns each image clockwise by `degrees` and writes it back into its own file.
py::object rotate_files(const host::Args& args) {
    py::handle paths = args[0], degrees = args[1], keep = args[2];
    if (!is_quarter_or_half_turn(degrees)) {
        host::raise(host::Error::value, "degrees must be 90, -90, 180, or 270");
    }
    py::list written;
    for (py::handle element : paths) {
        std::optional<py::object> source = host::selected_image(element);
        if (!source) continue;
        py::object opened = host::call(host::global(host::Global::open_oriented), *source);
        host::with_picture(opened, [&](py::handle picture) {
            py::object negative = -degrees;
            py::object turned = host::call_method_with_keywords(picture, Word::rotate, {Word::expand},
                                                                negative, py::bool_(true));
            if (host::truth(keep)) keep_original(*source);
            // The suffix as spelled, not folded: a suffix without a writer of its own is refused.
            py::object key = host::lstrip_dots(host::lower(host::attribute(*source, Word::suffix)));
            host::call(host::global(host::Global::_save_image), turned, *source, key, py::int_(90));
            written.append(host::text_of(*source));
        });
    }
    return written;
}

}  // namespace edit
