#include <optional>

#include "edit/edit.hpp"
#include "edit/output.hpp"
#include "host/calls.hpp"
#include "host/namespace.hpp"
#include "host/text.hpp"
#include "host/values.hpp"
#include "host/words.hpp"

namespace edit {
namespace {

using host::Word;

bool is_jpeg_key(py::handle key) {
    return key.equal(host::word(Word::jpg)) || key.equal(host::word(Word::jpeg));
}

// Above 100 gives 100, then 1 or less gives 1, with the host's comparisons in that order, so a
// quality that does not compare fails with the host's own message for `>`.
py::object clamped_quality(py::handle quality) {
    if (quality > py::int_(100)) return py::int_(100);
    if (quality <= py::int_(1)) return py::int_(1);
    return py::reinterpret_borrow<py::object>(quality);
}

// What Pillow takes for a file name rather than a file object: str, bytes and os.PathLike.
bool is_path(py::handle dest) {
    return PyUnicode_Check(dest.ptr()) || PyBytes_Check(dest.ptr()) || host::type_has(dest, Word::fspath);
}

// Pillow's TIFF writer goes through libtiff for every compression but none, or when told to. Given
// a file object without a descriptor, libtiff encodes into a buffer of its own and leaves the bytes
// it skips uninitialised, so that memory contents end up in the photo; on the descriptor it writes
// what a plain save writes, and checks each of its writes itself.
bool writes_through_libtiff(py::handle encoder, py::handle picture) {
    if (!encoder.equal(host::word(Word::TIFF))) return false;
    if (host::truth(py::module_::import("PIL.TiffImagePlugin").attr("WRITE_LIBTIFF"))) return true;
    py::object compression =
        host::call_method(host::attribute(picture, Word::info), Word::get, host::word(Word::compression));
    // A number is a BMP's compression, which the TIFF writer ignores.
    if (compression.is_none() || PyLong_Check(compression.ptr())) return false;
    return compression.not_equal(host::word(Word::raw));
}

}  // namespace

// Folds any suffix onto one of the keys of SAVE_FORMATS.
py::object fmt_key(const host::Args& args) {
    py::object key = host::lstrip_dots(host::lower(args[0]));
    host::expect_str_or_none(key);
    // By now the key is an exact str, compared by its text alone, or None, which equals none of these.
    if (!key.is_none()) {
        if (host::is_ascii_text(key, "jpeg") || host::is_ascii_text(key, "jpe") ||
            host::is_ascii_text(key, "jfif")) {
            return py::reinterpret_borrow<py::object>(host::word(host::Word::jpg));
        }
        if (host::is_ascii_text(key, "tiff"))
            return py::reinterpret_borrow<py::object>(host::word(host::Word::tif));
    }
    if (host::contains(host::global(host::Global::SAVE_FORMATS), key)) return key;
    return py::reinterpret_borrow<py::object>(host::word(host::Word::jpg));
}

py::object write_picture(py::handle image, const host::Destination& dest, py::handle key, py::handle quality,
                         const host::WriteOptions& write_options, const host::Rechoose& rechoose) {
    py::object picture = py::reinterpret_borrow<py::object>(image);
    py::handle lookup = key.equal(host::word(Word::jpeg)) ? host::word(Word::jpg) : key;
    py::object encoder = host::global(host::Global::SAVE_FORMATS)[lookup];
    if (is_jpeg_key(key) && !host::attribute(picture, Word::mode).equal(host::word(Word::RGB))) {
        picture = host::call_method(picture, Word::convert, host::word(Word::RGB));
    }
    // `save(target, format=encoder)`, with `quality=` after it for JPEG.
    std::optional<py::object> jpeg_quality;
    if (encoder.equal(host::word(Word::JPEG))) jpeg_quality = clamped_quality(quality);
    py::object save = host::attribute(picture, Word::save);
    auto save_to = [&](py::handle target) {
        if (jpeg_quality) {
            host::call_with_keywords(save, {Word::format, Word::quality}, target, encoder, *jpeg_quality);
        } else {
            host::call_with_keywords(save, {Word::format}, target, encoder);
        }
    };
    // An open file or a stream is Pillow's to write to; only a path is written through a new file.
    if (!is_path(dest.path)) {
        save_to(dest.path);
        return dest.path;
    }
    bool descriptor = writes_through_libtiff(encoder, picture);
    return host::write_atomically(
        dest, [&](host::CheckedFile& file) { save_to(file.host_file(descriptor)); }, write_options, rechoose);
}

// Writes `image` to `dest` in the format of `fmt_key`: JPEG always from RGB, with a clamped quality.
py::object save_image(const host::Args& args) {
    write_picture(args[0], {py::reinterpret_borrow<py::object>(args[1])}, args[2], args[3], {}, {});
    return py::none();
}

}  // namespace edit
