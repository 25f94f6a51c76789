#include <string>

#include "files/files.hpp"
#include "host/namespace.hpp"
#include "host/paths.hpp"

namespace files {
namespace {

// `f"{value:0{width}d}"` by the host's own formatting: sign counted, never cut.
py::object zero_filled(py::handle value, py::ssize_t width) {
    return py::str("{:0" + std::to_string(width) + "d}").format(value);
}

py::object replace_all(py::handle text, const char* token, py::handle by) {
    return text.attr("replace")(token, by);
}

}  // namespace

// Expands a naming pattern into one file name; nothing on disk is looked at or touched.
py::object apply_rename_pattern(const host::Args& args) {
    py::handle index = args[2], folder = args[3], shot = args[4];
    py::object old_name = host::make_path(args[0]);
    py::object stem = old_name.attr("stem");
    py::object suffix = old_name.attr("suffix");
    py::object now = host::global("datetime").attr("now")();  // one reading for all three date tokens

    host::expect_str_or_none(args[1]);
    py::object text = py::reinterpret_borrow<py::object>(args[1]);
    py::object replace = text.attr("replace");  // where a None pattern fails, as the host's call would
    text = replace("[%YYYY]", zero_filled(now.attr("year"), 4));
    text = replace_all(text, "[%MM]", zero_filled(now.attr("month"), 2));
    text = replace_all(text, "[%DD]", zero_filled(now.attr("day"), 2));
    text = replace_all(text, "[%P]", folder);
    text = replace_all(text, "[%N]", stem);
    py::object shot_text = host::truth(shot) ? py::reinterpret_borrow<py::object>(shot) : py::str("");
    text = replace_all(text, "[%PD]", shot_text);

    // Marks that came in with the inserted texts count too; only one unbroken run takes the number.
    auto width = text.attr("count")("#").cast<py::ssize_t>();
    if (width > 0) {
        std::string run(static_cast<std::size_t>(width), '#');
        text = text.attr("replace")(run, zero_filled(index, width), 1);  // the first run of that width
        text = replace_all(text, "#", py::str(""));
    }
    return text + suffix;
}

}  // namespace files
