#include <utility>

#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/values.hpp"
#include "view/view.hpp"

namespace view {
namespace {

// Private to `_media_type`: the host can neither see nor change it. Built by the execution step.
PyObject* media_types = nullptr;

}  // namespace

void make_media_types() {
    py::dict table;
    const std::pair<const char*, const char*> entries[] = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".jpe", "image/jpeg"}, {".jfif", "image/jpeg"},
        {".png", "image/png"},  {".webp", "image/webp"}, {".gif", "image/gif"},  {".bmp", "image/bmp"},
    };
    for (const auto& [suffix, type] : entries) table[suffix] = type;
    Py_XSETREF(media_types, table.release().ptr());
}

void forget_media_types() {
    media_types = nullptr;
}

// The one way pixels are decoded: the first frame, turned upright by its EXIF orientation.
py::object open_oriented(const python::Args& args) {
    py::object opened =
        python::call_method(python::global(python::Global::Image), python::Word::open, args[0]);
    py::object upright =
        python::call_method(python::global(python::Global::ImageOps), python::Word::exif_transpose, opened);
    // Dropped, not closed: releasing the picture that read the file is what closes the file.
    opened = py::object();
    return upright;
}

// A dict lookup, so an unhashable suffix fails as the host's own lookup does.
py::object media_type(const python::Args& args) {
    return python::own_table_get(media_types, args[0], python::word(python::Word::octet_stream));
}

}  // namespace view
