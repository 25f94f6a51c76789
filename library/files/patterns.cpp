#include <string>

#include "files/files.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/paths.hpp"

namespace files {
namespace {

using python::Word;

// `f"{value:0{width}d}"`: the host's own formatting of `value` by that spec, sign counted, never cut.
py::object zero_filled(py::handle value, py::handle spec) {
    auto text = py::reinterpret_steal<py::object>(PyObject_Format(value.ptr(), spec.ptr()));
    if (!text) throw py::error_already_set();
    return text;
}

py::object zero_filled(py::handle value, py::ssize_t width) {
    return zero_filled(value, py::str("0" + std::to_string(width) + "d"));
}

py::object replace_all(py::handle text, Word token, py::handle by) {
    return python::call_method(text, Word::replace, python::word(token), by);
}

}  // namespace

// Expands a naming pattern into one file name; nothing on disk is looked at or touched.
py::object apply_rename_pattern(const python::Args& args) {
    py::handle index = args[2], folder = args[3], shot = args[4];
    py::object old_name = python::make_path(args[0]);
    py::object stem = python::attribute(old_name, Word::stem);
    py::object suffix = python::attribute(old_name, Word::suffix);
    // One reading for all three date tokens.
    py::object now = python::call_method(python::global(python::Global::datetime), Word::now);

    python::expect_str_or_none(args[1]);
    py::object text = py::reinterpret_borrow<py::object>(args[1]);
    py::object replace =
        python::attribute(text, Word::replace);  // where a None pattern fails, as the host's call would
    text = python::call(replace, python::word(Word::year_token),
                        zero_filled(python::attribute(now, Word::year), python::word(Word::four_digits)));
    text = replace_all(text, Word::month_token,
                       zero_filled(python::attribute(now, Word::month), python::word(Word::two_digits)));
    text = replace_all(text, Word::day_token,
                       zero_filled(python::attribute(now, Word::day), python::word(Word::two_digits)));
    text = replace_all(text, Word::folder_token, folder);
    text = replace_all(text, Word::name_token, stem);
    py::handle shot_text = python::truth(shot) ? shot : python::word(Word::empty);
    text = replace_all(text, Word::shot_token, shot_text);

    // Marks that came in with the inserted texts count too; only one unbroken run takes the number.
    auto width = python::call_method(text, Word::count_, python::word(Word::hash)).cast<py::ssize_t>();
    if (width > 0) {
        std::string run(static_cast<std::size_t>(width), '#');
        // The first run of that width.
        text = python::call_method(text, Word::replace, py::str(run), zero_filled(index, width), py::int_(1));
        text = replace_all(text, Word::hash, python::word(Word::empty));
    }
    return text + suffix;
}

}  // namespace files
