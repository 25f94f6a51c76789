// Viewing and inspection: upright opening, media types, display source, thumbnails, file information.
#pragma once

#include "host/python.hpp"

namespace view {

// The media type of every suffix the display surface cannot be handed directly.
inline constexpr const char* octet_stream = "application/octet-stream";

py::object open_oriented(const host::Args& args);
py::object media_type(const host::Args& args);
py::object display_source(const host::Args& args);
py::object thumb_cache_dir(const host::Args& args);
py::object thumbnail_bytes(const host::Args& args);
py::object file_info(const host::Args& args);

}  // namespace view
