#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/picture.hpp"
#include "view/eligibility.hpp"
#include "view/view.hpp"

namespace view {
namespace {

using python::Word;

// The Orientation value as the decoder reports it, 1 when missing. Read with the file opened for
// its header and EXIF data only: no pixels are asked for.
py::object stored_orientation(py::handle target) {
    py::object opened = python::call_method(python::global("Image"), Word::open, target);
    return python::with_picture(opened, [](py::handle picture) {
        return python::call_method(python::call_method(picture, Word::getexif), Word::get, py::int_(274),
                                   py::int_(1));
    });
}

bool is_upright(py::handle orientation) {
    return orientation.equal(py::int_(0)) || orientation.equal(py::int_(1));
}

}  // namespace

// The file itself when the display surface can read it as it stands; re-encoding is what makes a
// folder feel slow. Everything else goes out as upright JPEG bytes.
py::object display_source(const python::Args& args) {
    py::object target = eligible_image(args[0]);
    py::object suffix = python::call_method(python::attribute(target, Word::suffix), Word::lower);
    py::object media = python::call(python::global("_media_type"), suffix);
    if (media.not_equal(py::str(octet_stream)) && is_upright(stored_orientation(target))) {
        return py::make_tuple(target, media);
    }
    py::object oriented = python::call(python::global("open_oriented"), target);
    py::object jpeg = python::with_picture(oriented, [](py::handle picture) {
        py::object stream = python::call(python::global("BytesIO"));
        py::object rgb = python::call_method(picture, Word::convert, python::word(Word::RGB));
        python::call_method_with_keywords(rgb, Word::save, {Word::format, Word::quality}, stream,
                                          python::word(Word::JPEG), py::int_(90));
        return python::call_method(stream, Word::getvalue);
    });
    return py::make_tuple(jpeg, "image/jpeg");
}

}  // namespace view
