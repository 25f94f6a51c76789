// Viewing and inspection: upright opening, media types, display source, thumbnails, file information.
#pragma once

#include "python/python.hpp"

namespace view {

// The media type of every suffix the display surface cannot be handed directly.
inline constexpr const char* octet_stream = "application/octet-stream";

// The table behind `_media_type`: made by the execution step, dropped unreleased when the interpreter
// it belongs to was finalised.
void make_media_types();
void forget_media_types();

py::object open_oriented(const python::Args& args);
py::object media_type(const python::Args& args);
py::object display_source(const python::Args& args);
py::object thumb_cache_dir(const python::Args& args);
py::object thumbnail_bytes(const python::Args& args);
py::object file_info(const python::Args& args);

}  // namespace view
