#include <optional>

#include "edit/edit.hpp"
#include "edit/output.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/text.hpp"
#include "python/values.hpp"
#include "python/words.hpp"

namespace edit {
namespace {

using python::Word;

bool is_jpeg_key(py::handle key) {
    return key.equal(python::word(Word::jpg)) || key.equal(python::word(Word::jpeg));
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
    return PyUnicode_Check(dest.ptr()) || PyBytes_Check(dest.ptr()) || python::type_has(dest, Word::fspath);
}

// Pillow's TIFF writer goes through libtiff for every compression but none, or when told to. Given
// a file object without a descriptor, libtiff encodes into a buffer of its own and leaves the bytes
// it skips uninitialised, so that memory contents end up in the photo; on the descriptor it writes
// what a plain save writes, and checks each of its writes itself.
bool writes_through_libtiff(py::handle encoder, py::handle picture) {
    if (!encoder.equal(python::word(Word::TIFF))) return false;
    if (python::truth(py::module_::import("PIL.TiffImagePlugin").attr("WRITE_LIBTIFF"))) return true;
    py::object compression = python::call_method(python::attribute(picture, Word::info), Word::get,
                                                 python::word(Word::compression));
    // A number is a BMP's compression, which the TIFF writer ignores.
    if (compression.is_none() || PyLong_Check(compression.ptr())) return false;
    return compression.not_equal(python::word(Word::raw));
}

}  // namespace

// Folds any suffix onto one of the keys of SAVE_FORMATS.
py::object fmt_key(const python::Args& args) {
    py::object key = python::lstrip_dots(python::lower(args[0]));
    python::expect_str_or_none(key);
    // By now the key is an exact str, compared by its text alone, or None, which equals none of these.
    if (!key.is_none()) {
        if (python::is_ascii_text(key, "jpeg") || python::is_ascii_text(key, "jpe") ||
            python::is_ascii_text(key, "jfif")) {
            return py::reinterpret_borrow<py::object>(python::word(python::Word::jpg));
        }
        if (python::is_ascii_text(key, "tiff"))
            return py::reinterpret_borrow<py::object>(python::word(python::Word::tif));
    }
    if (python::contains(python::global(python::Global::SAVE_FORMATS), key)) return key;
    return py::reinterpret_borrow<py::object>(python::word(python::Word::jpg));
}

py::object write_picture(py::handle image, const python::Destination& dest, py::handle key,
                         py::handle quality, const python::WriteOptions& write_options,
                         const python::Rechoose& rechoose) {
    py::object picture = py::reinterpret_borrow<py::object>(image);
    py::handle lookup = key.equal(python::word(Word::jpeg)) ? python::word(Word::jpg) : key;
    py::object encoder = python::global(python::Global::SAVE_FORMATS)[lookup];
    if (is_jpeg_key(key) && !python::attribute(picture, Word::mode).equal(python::word(Word::RGB))) {
        picture = python::call_method(picture, Word::convert, python::word(Word::RGB));
    }
    // `save(target, format=encoder)`, with `quality=` after it for JPEG.
    std::optional<py::object> jpeg_quality;
    if (encoder.equal(python::word(Word::JPEG))) jpeg_quality = clamped_quality(quality);
    py::object save = python::attribute(picture, Word::save);
    auto save_to = [&](py::handle target) {
        if (jpeg_quality) {
            python::call_with_keywords(save, {Word::format, Word::quality}, target, encoder, *jpeg_quality);
        } else {
            python::call_with_keywords(save, {Word::format}, target, encoder);
        }
    };
    // An open file or a stream is Pillow's to write to; only a path is written through a new file.
    if (!is_path(dest.path)) {
        save_to(dest.path);
        return dest.path;
    }
    bool descriptor = writes_through_libtiff(encoder, picture);
    return python::write_atomically(
        dest, [&](python::CheckedFile& file) { save_to(file.host_file(descriptor)); }, write_options,
        rechoose);
}

// Writes `image` to `dest` in the format of `fmt_key`: JPEG always from RGB, with a clamped quality.
py::object save_image(const python::Args& args) {
    write_picture(args[0], {py::reinterpret_borrow<py::object>(args[1])}, args[2], args[3], {}, {});
    return py::none();
}

}  // namespace edit
