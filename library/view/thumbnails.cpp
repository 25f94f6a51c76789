#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "python/atomic_write.hpp"
#include "python/cache_files.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/numbers.hpp"
#include "python/paths.hpp"
#include "python/picture.hpp"
#include "view/eligibility.hpp"
#include "view/view.hpp"

namespace view {
namespace {

using python::Word;

constexpr int smallest_edge = 32;
constexpr int largest_edge = 1024;

// Thumbnails show a person's photos, so what is made here is readable by its owner alone.
constexpr mode_t cache_folder_mode = 0700;
constexpr mode_t cache_file_mode = 0600;

// Far above any JPEG of the largest edge: a larger cache file is not a thumbnail, and is not read.
constexpr std::size_t largest_cache_file = 16 << 20;

py::object cache_folder() {
    py::object folder = python::home_joined(".tovrel/image_viewer/thumbs");
    python::make_folders(folder, cache_folder_mode);
    return folder;
}

int clamped_edge(py::handle long_edge) {
    py::int_ edge = python::integer(long_edge);
    // An exact int compares by its value alone.
    if (PyLong_CheckExact(edge.ptr())) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(edge.ptr(), &overflow);
        if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow > 0 || (overflow == 0 && value > largest_edge)) return largest_edge;
        if (overflow < 0 || value <= smallest_edge) return smallest_edge;
        return static_cast<int>(value);
    }
    if (edge > py::int_(largest_edge)) return largest_edge;
    if (edge <= py::int_(smallest_edge)) return smallest_edge;
    return edge.cast<int>();
}

// SHA-1 of "path:mtime_ns:size:edge". Encoded as file names are, so that a name that is not UTF-8
// still gets a key; for every UTF-8 name the bytes are exactly those of strict UTF-8.
py::object cache_key(py::handle target, py::handle status, int edge) {
    py::tuple fields =
        py::make_tuple(python::text_of(target), py::str(python::attribute(status, Word::st_mtime_ns_)),
                       py::str(python::attribute(status, Word::st_size_)), py::str(py::int_(edge)));
    // Our own separator and str fields: the concrete join and encoding are the host's own.
    auto text =
        py::reinterpret_steal<py::object>(PyUnicode_Join(python::word(Word::colon).ptr(), fields.ptr()));
    if (!text) throw py::error_already_set();
    auto data =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape"));
    if (!data) throw py::error_already_set();
    py::object sha1 = python::attribute(python::global(python::Global::hashlib), Word::sha1);
    return python::call_method(python::call(sha1, data), Word::hexdigest);
}

// `own`: the picture is this call's own, and may be reduced in place where it has the mode already.
py::object make_thumbnail(py::handle upright, int edge, bool own) {
    py::object mode = python::attribute(upright, Word::mode);
    // Palette and grey-with-alpha pictures are reduced in RGBA, where the filter can blend them.
    bool through_rgba = mode.equal(python::word(Word::P)) || mode.equal(python::word(Word::LA));
    py::handle reduced_mode = python::word(through_rgba ? Word::RGBA : Word::RGB);
    py::object picture = own && mode.equal(reduced_mode)
                             ? py::reinterpret_borrow<py::object>(upright)
                             : python::call_method(upright, Word::convert, reduced_mode);
    python::call_method(picture, Word::thumbnail, py::make_tuple(edge, edge));
    if (python::attribute(picture, Word::mode).not_equal(python::word(Word::RGB))) {
        picture = python::call_method(picture, Word::convert, python::word(Word::RGB));
    }
    py::object stream = python::call(python::global(python::Global::BytesIO));
    python::call_method_with_keywords(picture, Word::save, {Word::format, Word::quality}, stream,
                                      python::word(Word::JPEG), py::int_(80));
    return python::call_method(stream, Word::getvalue);
}

bool starts_as_a_jpeg(py::handle data) {
    return PyBytes_Check(data.ptr()) && PyBytes_GET_SIZE(data.ptr()) >= 2 &&
           std::string_view(PyBytes_AS_STRING(data.ptr()), 2) == "\xff\xd8";
}

// The native read answers for the module's own cache folder only; a rebound one is asked as written.
// What does not begin as a JPEG is not served: an empty file (what a crash right after the write can
// leave) or anything else found at the key is a miss, and the thumbnail made again replaces it.
std::optional<py::object> cached_thumbnail(py::handle cache_file) {
    std::optional<py::object> cached = python::is_original(python::Global::thumb_cache_dir)
                                           ? python::read_if_file(cache_file, largest_cache_file)
                                           : python::read_if_file_as_asked(cache_file, largest_cache_file);
    if (cached && !starts_as_a_jpeg(*cached)) return std::nullopt;
    return cached;
}

// Written under a temporary name and renamed, so that a half-written file is never served. A cache
// cleared meanwhile (the folder removed, or the temporary file with the rest of its content) is made
// again once: the thumbnail is there to give.
void write_cache_file(py::handle folder, py::handle cache_file, std::string_view data) {
    python::WriteOptions options{.new_file_mode = cache_file_mode, .own_mode = true, .replace_special = true};
    try {
        python::write_bytes_atomically(cache_file, data, options);
        return;
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_FileNotFoundError)) throw;
    }
    python::make_folders(folder, cache_folder_mode);
    python::write_bytes_atomically(cache_file, data, options);
}

// The picture made upright for a thumbnail. With the module's own decode, the file's picture is turned
// in place and read in full before it is reduced: the same pixels as `_open_oriented` gives, without
// the two whole-picture copies of a new upright picture and its conversion (a third of a miss's time
// on a large photo), and never the reduced decode that `thumbnail` would ask of an unread JPEG.
py::object thumbnail_of(py::handle target, int edge) {
    if (!python::is_original(python::Global::open_oriented) || !python::is_original(python::Global::Image) ||
        !python::is_original(python::Global::ImageOps)) {
        return python::with_picture(
            python::call(python::global(python::Global::open_oriented), target),
            [edge](py::handle picture) { return make_thumbnail(picture, edge, false); });
    }
    py::object opened = python::call_method(python::global(python::Global::Image), Word::open, target);
    return python::with_picture(opened, [edge](py::handle picture) {
        python::call_method_with_keywords(python::global(python::Global::ImageOps), Word::exif_transpose,
                                          {Word::in_place}, picture, py::bool_(true));
        python::call_method(picture, Word::load);
        return make_thumbnail(picture, edge, true);
    });
}

}  // namespace

py::object thumb_cache_dir(const python::Args&) {
    return cache_folder();
}

// Made once per version of a file and edge, then served from the cache folder without decoding.
py::object thumbnail_bytes(const python::Args& args) {
    py::object target = eligible_image(args[0]);
    int edge = clamped_edge(args[1]);
    py::object status = python::call_method(target, Word::stat);
    py::object key = cache_key(target, status, edge);
    py::object folder = python::call(python::global(python::Global::thumb_cache_dir));
    py::object cache_file = python::joined(folder, key + python::word(Word::dot_jpg));
    if (std::optional<py::object> cached = cached_thumbnail(cache_file)) return *cached;
    py::object thumbnail = thumbnail_of(target, edge);
    py::bytes data = thumbnail;
    write_cache_file(folder, cache_file, std::string_view(data));
    return thumbnail;
}

}  // namespace view
