#include "edit/edit.hpp"
#include "edit/output.hpp"
#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/paths.hpp"
#include "python/picture.hpp"

namespace edit {
namespace {

using python::Word;

enum class Basis { percent, long_edge, short_edge, width, height, resolution };

std::optional<Basis> basis_named(py::handle basis) {
    static constexpr std::pair<Word, Basis> words[] = {
        {Word::percent, Basis::percent},   {Word::long_, Basis::long_edge},
        {Word::short_, Basis::short_edge}, {Word::width, Basis::width},
        {Word::height, Basis::height},     {Word::resolution, Basis::resolution},
    };
    for (const auto& [word, named] : words) {
        if (basis.equal(python::word(word))) return named;
    }
    return std::nullopt;
}

// A side length: the host's round (halves to even), and never below one pixel.
py::object side(py::handle length) {
    py::object rounded = python::call(python::builtin_round(), length);
    return rounded > py::int_(1) ? rounded : py::int_(1);
}

// An exact side for "resolution": None or zero count as 1, anything else truncates toward zero.
py::object exact_side(py::handle length) {
    py::object whole = python::truth(length)
                           ? py::object(py::int_(py::reinterpret_borrow<py::object>(length)))
                           : py::int_(1);
    return whole > py::int_(1) ? whole : py::int_(1);
}

// The divisor of `scale` for the rules that scale both sides alike.
py::object scale_divisor(Basis rule, py::handle w, py::handle h) {
    if (rule == Basis::long_edge) return py::reinterpret_borrow<py::object>(w > h ? w : h);   // max(w, h)
    if (rule == Basis::short_edge) return py::reinterpret_borrow<py::object>(h < w ? h : w);  // min(w, h)
    return py::int_(100);
}

// The new (width, height) of a w x h picture. The host's arithmetic is used throughout, so a zero
// side or a value that is not a number fails with the host's own error.
py::tuple new_size(py::handle basis, const python::Args& args, py::handle w, py::handle h) {
    std::optional<Basis> rule = basis_named(basis);
    if (!rule) python::raise(python::Error::value, "unknown basis");
    if (*rule == Basis::resolution) return py::make_tuple(exact_side(args[3]), exact_side(args[4]));
    py::float_ v(py::reinterpret_borrow<py::object>(args[2]));
    // The side that is named takes the value itself; only the other goes through the scale.
    if (*rule == Basis::width) return py::make_tuple(side(v), side(h * (v / w)));
    if (*rule == Basis::height) return py::make_tuple(side(w * (v / h)), side(v));
    py::object scale = v / scale_divisor(*rule, w, h);
    return py::make_tuple(side(w * scale), side(h * scale));
}

}  // namespace

// Writes a resampled copy of each image, sized by `basis`, beside it or into `folder`.
py::object resize_files(const python::Args& args) {
    py::handle paths = args[0], basis = args[1], folder = args[5], on_conflict = args[6];
    py::list written;
    for (py::handle element : python::items(paths)) {
        std::optional<py::object> source = python::selected_image(element);
        if (!source) continue;
        py::object opened = python::call(python::global(python::Global::open_oriented), *source);
        python::with_picture(opened, [&](py::handle picture) {
            py::tuple size = python::attribute(picture, Word::size);
            py::object w = size[0], h = size[1];
            py::tuple target = new_size(basis, args, w, h);
            py::object resampling =
                python::attribute(python::global(python::Global::Image), Word::Resampling);
            py::object lanczos = python::attribute(resampling, Word::LANCZOS);
            py::object resized = python::call_method(picture, Word::resize, target, lanczos);
            OutputRequest request{*source, folder, py::none(), on_conflict};
            python::Destination output = choose_output(request);
            py::object fmt_key = python::global(python::Global::_fmt_key);
            py::object key = python::call(fmt_key, python::attribute(*source, Word::suffix));
            py::object dest = save_output(resized, output, request, key, py::int_(90), false);
            written.append(python::text_of(dest));
        });
    }
    return written;
}

}  // namespace edit
