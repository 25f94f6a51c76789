#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/numbers.hpp"
#include "python/paths.hpp"
#include "python/picture.hpp"
#include "view/eligibility.hpp"
#include "view/view.hpp"

namespace view {
namespace {

struct ExifField {
    const char* label;
    int tag;
    bool in_exif_directory;  // the Exif sub-directory, else the primary directory
};

constexpr int exif_directory = 0x8769;

constexpr ExifField exif_fields[] = {
    {"make", 271, false},      {"model", 272, false}, {"datetime", 306, false},
    {"exposure", 33434, true}, {"iso", 34855, true},  {"focal", 37386, true},
};

// The upright picture is derived and carries no format name, so the decoder's is read from the file
// opened a second time for its header alone; the pixels are decoded once, upright.
py::object decoder_format(py::handle target) {
    py::object opened = python::call_method(python::global("Image"), python::Word::open, target);
    return python::with_picture(
        opened, [](py::handle picture) { return python::attribute(picture, python::Word::format); });
}

py::dict exif_texts(py::handle picture) {
    py::object primary = python::call_method(picture, python::Word::getexif);
    py::object sub_directory = python::call_method(primary, python::Word::get_ifd, py::int_(exif_directory));
    py::dict texts;
    for (const ExifField& field : exif_fields) {
        py::object value = python::call_method(field.in_exif_directory ? sub_directory : primary,
                                               python::Word::get, py::int_(field.tag));
        if (!value.is_none()) texts[field.label] = python::text_of(value);
    }
    return texts;
}

}  // namespace

// What the information panel shows: the file, its upright pixel size, its format and six EXIF fields.
py::object file_info(const python::Args& args) {
    py::object target = eligible_image(args[0]);
    py::object status = python::call_method(target, python::Word::stat);
    py::dict info;
    info["path"] = python::text_of(target);
    info["name"] = python::attribute(target, python::Word::name);
    info["size"] = python::attribute(status, python::Word::st_size_);
    info["mtime"] = python::integer(python::attribute(status, python::Word::st_mtime_));
    python::with_picture(python::call(python::global("open_oriented"), target), [&](py::handle picture) {
        py::tuple size = python::attribute(picture, python::Word::size);
        info["width"] = size[0];
        info["height"] = size[1];
        info["format"] = decoder_format(target);
        info["exif"] = exif_texts(picture);
    });
    return info;
}

}  // namespace view
