#include <string>

#include "files/files.hpp"
#include "host/calls.hpp"
#include "host/namespace.hpp"
#include "host/paths.hpp"

namespace files {
namespace {

using host::Word;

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
    return host::call_method(text, Word::replace, host::word(token), by);
}

}  // namespace

// Expands a naming pattern into one file name; nothing on disk is looked at or touched.
py::object apply_rename_pattern(const host::Args& args) {
    py::handle index = args[2], folder = args[3], shot = args[4];
    py::object old_name = host::make_path(args[0]);
    py::object stem = host::attribute(old_name, Word::stem);
    py::object suffix = host::attribute(old_name, Word::suffix);
    // One reading for all three date tokens.
    py::object now = host::call_method(host::global(host::Global::datetime), Word::now);

    host::expect_str_or_none(args[1]);
    py::object text = py::reinterpret_borrow<py::object>(args[1]);
    py::object replace =
        host::attribute(text, Word::replace);  // where a None pattern fails, as the host's call would
    text = host::call(replace, host::word(Word::year_token),
                      zero_filled(host::attribute(now, Word::year), host::word(Word::four_digits)));
    text = replace_all(text, Word::month_token,
                       zero_filled(host::attribute(now, Word::month), host::word(Word::two_digits)));
    text = replace_all(text, Word::day_token,
                       zero_filled(host::attribute(now, Word::day), host::word(Word::two_digits)));
    text = replace_all(text, Word::folder_token, folder);
    text = replace_all(text, Word::name_token, stem);
    py::handle shot_text = host::truth(shot) ? shot : host::word(Word::empty);
    text = replace_all(text, Word::shot_token, shot_text);

    // Marks that came in with the inserted texts count too; only one unbroken run takes the number.
    auto width = host::call_method(text, Word::count_, host::word(Word::hash)).cast<py::ssize_t>();
    if (width > 0) {
        std::string run(static_cast<std::size_t>(width), '#');
        // The first run of that width.
        text = host::call_method(text, Word::replace, py::str(run), zero_filled(index, width), py::int_(1));
        text = replace_all(text, Word::hash, host::word(Word::empty));
    }
    return text + suffix;
}

}  // namespace files
