#include "edit/edit.hpp"

#include "host/atomic_write.hpp"
#include "host/namespace.hpp"
#include "host/values.hpp"

namespace edit {
namespace {

bool is_jpeg_key(py::handle key) { return key.equal(py::str("jpg")) || key.equal(py::str("jpeg")); }

// max(1, min(100, quality)), with the host's comparisons, so any number the host passes clamps alike.
py::object clamped_quality(py::handle quality) {
    py::object upper = quality < py::int_(100) ? py::reinterpret_borrow<py::object>(quality) : py::int_(100);
    return upper > py::int_(1) ? upper : py::int_(1);
}

}  // namespace

// Folds any suffix onto one of the keys of SAVE_FORMATS.
py::object fmt_key(const host::Args& args) {
    py::object key = args[0].attr("lower")().attr("lstrip")(".");
    host::expect_str_or_none(key);
    if (key.equal(py::str("jpeg")) || key.equal(py::str("jpe")) || key.equal(py::str("jfif"))) {
        return py::str("jpg");
    }
    if (key.equal(py::str("tiff"))) return py::str("tif");
    if (host::contains(host::global("SAVE_FORMATS"), key)) return key;
    return py::str("jpg");
}

// Writes `image` to `dest` in the format of `fmt_key`: JPEG always from RGB, with a clamped quality.
py::object save_image(const host::Args& args) {
    py::handle key = args[2], quality = args[3];
    py::object picture = py::reinterpret_borrow<py::object>(args[0]);
    py::object lookup = key.equal(py::str("jpeg")) ? py::str("jpg") : py::reinterpret_borrow<py::object>(key);
    py::object encoder = host::global("SAVE_FORMATS")[lookup];
    if (is_jpeg_key(key) && !py::object(picture.attr("mode")).equal(py::str("RGB"))) {
        picture = picture.attr("convert")("RGB");
    }
    py::dict options;
    options["format"] = encoder;
    if (encoder.equal(py::str("JPEG"))) options["quality"] = clamped_quality(quality);
    // Through a temporary file, so that a failed encode never damages the photo being replaced.
    host::write_atomically(
        args[1], [&](py::handle temp_path) { picture.attr("save")(temp_path, **options); },
        {.new_file_mode = std::nullopt, .durable = true});
    return py::none();
}

}  // namespace edit
