#include "python/namespace.hpp"
#include "python/picture.hpp"
#include "view/eligibility.hpp"
#include "view/view.hpp"

namespace view {
namespace {

using namespace pybind11::literals;

// The Orientation value as the decoder reports it, 1 when missing. Read with the file opened for
// its header and EXIF data only: no pixels are asked for.
py::object stored_orientation(py::handle target) {
    return python::with_picture(python::global("Image").attr("open")(target), [](py::handle picture) {
        return picture.attr("getexif")().attr("get")(274, 1);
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
    py::object media = python::global("_media_type")(target.attr("suffix").attr("lower")());
    if (media.not_equal(py::str(octet_stream)) && is_upright(stored_orientation(target))) {
        return py::make_tuple(target, media);
    }
    py::object jpeg = python::with_picture(python::global("open_oriented")(target), [](py::handle picture) {
        py::object stream = python::global("BytesIO")();
        picture.attr("convert")("RGB").attr("save")(stream, "format"_a = "JPEG", "quality"_a = 90);
        return stream.attr("getvalue")();
    });
    return py::make_tuple(jpeg, "image/jpeg");
}

}  // namespace view
