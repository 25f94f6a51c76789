/*
 * Describes each Python function of the module as one row that joins its name, parameters,
 * default, result type and docstring to the C++ body that does the work. The rows are read when
 * the module creates its function objects and again at each call, when arguments are put in the
 * order of the row's parameters and handed to the body. The declared types are text for
 * annotations and signatures; binding checks no argument against them. Each count has to match its
 * row by hand, since the parameter array has seven slots however many are used.
 */
#include "module/function_table.hpp"

#include "browse/browse.hpp"
#include "edit/edit.hpp"
#include "files/files.hpp"
#include "view/view.hpp"

namespace module {
namespace {

// The one docstring in the table; rows with nullptr get None as __doc__. The indentation after the
// first line is part of the value that __doc__ returns.
constexpr const char* display_source_doc =
    "Return the file itself when the pixels are already upright.\n"
    "\n"
    "    Re-encoding every JPEG is what makes a folder feel slow. Orientation\n"
    "    other than 1 still goes through Pillow.\n"
    "    ";

// Fills the one-element defaults array of rows whose default_count is 0. Its value is not read,
// because the count and not the kind decides whether a default exists.
constexpr Default no_default{Default::Kind::boolean, 0};

// One row per function: name, parameters with their declared types, trailing defaults, declared
// result, docstring, body.
const FunctionSpec table[] = {
    {"is_image", {{{"path", "Path"}}}, 1, {no_default}, 0, "bool", nullptr, browse::is_image},
    {"open_oriented", {{{"path", "Path"}}}, 1, {no_default}, 0, "Image.Image", nullptr, view::open_oriented},
    {"list_dir",
     {{{"folder", "str"}, {"show_hidden", "bool"}}},
     2,
     {Default{Default::Kind::boolean, 0}},
     1,
     "dict",
     nullptr,
     browse::list_dir},
    {"sort_files",
     {{{"files", "list[dict]"}, {"key", "str"}, {"descending", "bool"}}},
     3,
     {no_default},
     0,
     "list[dict]",
     nullptr,
     browse::sort_files},
    {"file_info", {{{"path", "str"}}}, 1, {no_default}, 0, "dict", nullptr, view::file_info},
    {"thumb_cache_dir", {}, 0, {no_default}, 0, "Path", nullptr, view::thumb_cache_dir},
    {"thumbnail_bytes",
     {{{"path", "str"}, {"long_edge", "int"}}},
     2,
     {Default{Default::Kind::integer, 256}},
     1,
     "bytes",
     nullptr,
     view::thumbnail_bytes},
    {"display_source",
     {{{"path", "str"}}},
     1,
     {no_default},
     0,
     "tuple[Path | bytes, str]",
     display_source_doc,
     view::display_source},
    {"_media_type", {{{"suffix", "str"}}}, 1, {no_default}, 0, "str", nullptr, view::media_type},
    {"_destination",
     {{{"path", "Path"}, {"folder", "str | None"}, {"suffix", "str | None"}, {"on_conflict", "str"}}},
     4,
     {no_default},
     0,
     "Path",
     nullptr,
     edit::destination},
    {"rotate_files",
     {{{"paths", "list[str]"}, {"degrees", "int"}, {"keep_original", "bool"}}},
     3,
     {no_default},
     0,
     "list[str]",
     nullptr,
     edit::rotate_files},
    {"_save_image",
     {{{"image", "Image.Image"}, {"dest", "Path"}, {"fmt_key", "str"}, {"quality", "int"}}},
     4,
     {no_default},
     0,
     "None",
     nullptr,
     edit::save_image},
    {"resize_files",
     {{{"paths", "list[str]"},
       {"basis", "str"},
       {"value", "float"},
       {"width", "int | None"},
       {"height", "int | None"},
       {"folder", "str | None"},
       {"on_conflict", "str"}}},
     7,
     {no_default},
     0,
     "list[str]",
     nullptr,
     edit::resize_files},
    {"_fmt_key", {{{"suffix", "str"}}}, 1, {no_default}, 0, "str", nullptr, edit::fmt_key},
    {"convert_files",
     {{{"paths", "list[str]"},
       {"fmt", "str"},
       {"quality", "int"},
       {"folder", "str | None"},
       {"on_conflict", "str"},
       {"delete_source", "bool"}}},
     6,
     {no_default},
     0,
     "list[str]",
     nullptr,
     edit::convert_files},
    {"rename_file",
     {{{"path", "str"}, {"new_name", "str"}}},
     2,
     {no_default},
     0,
     "str",
     nullptr,
     files::rename_file},
    {"apply_rename_pattern",
     {{{"name", "str"}, {"pattern", "str"}, {"index", "int"}, {"folder", "str"}, {"shot", "str | None"}}},
     5,
     {no_default},
     0,
     "str",
     nullptr,
     files::apply_rename_pattern},
    {"delete_files",
     {{{"paths", "list[str]"}}},
     1,
     {no_default},
     0,
     "list[str]",
     nullptr,
     files::delete_files},
    {"make_folder",
     {{{"parent", "str"}, {"name", "str"}}},
     2,
     {no_default},
     0,
     "str",
     nullptr,
     browse::make_folder},
    {"home_folder", {}, 0, {no_default}, 0, "str", nullptr, browse::home_folder},
};

}  // namespace

// The span points at static storage, and function objects keep the address of their row, so the
// table must outlive them. Defaults belong to the last parameters: thumbnail_bytes has 2
// parameters and 1 default, so 256 goes to index 2 - 1 = 1, long_edge.
std::span<const FunctionSpec> function_table() {
    return table;
}

}  // namespace module
