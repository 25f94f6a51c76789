#include "view/view.hpp"

#include "host/namespace.hpp"

#include <utility>

namespace view {
namespace {

// Private to `_media_type`: the host can neither see nor change it. Built once and never freed, as
// the module itself lives as long as the process.
const py::dict& media_types() {
    static const py::dict* table = [] {
        auto* built = new py::dict();
        const std::pair<const char*, const char*> entries[] = {
            {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".jpe", "image/jpeg"}, {".jfif", "image/jpeg"},
            {".png", "image/png"},  {".webp", "image/webp"}, {".gif", "image/gif"},  {".bmp", "image/bmp"},
        };
        for (const auto& [suffix, type] : entries) (*built)[suffix] = type;
        return built;
    }();
    return *table;
}

}  // namespace

// The one way pixels are decoded: the first frame, turned upright by its EXIF orientation.
py::object open_oriented(const host::Args& args) {
    py::object opened = host::global("Image").attr("open")(args[0]);
    py::object upright = host::global("ImageOps").attr("exif_transpose")(opened);
    // Dropped, not closed: releasing the picture that read the file is what closes the file.
    opened = py::object();
    return upright;
}

// A dict lookup, so an unhashable suffix fails as the host's own lookup does.
py::object media_type(const host::Args& args) { return media_types().attr("get")(args[0], octet_stream); }

}  // namespace view
