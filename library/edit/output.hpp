// How a batch edit names and writes one output: through `_destination` and `_save_image`, as the
// namespace holds them.
#pragma once

#include "python/atomic_write.hpp"

namespace edit {

// What an edit asks `_destination` for, for one source.
struct OutputRequest {
    py::handle source, folder, suffix, on_conflict;
};

// `_destination(source, folder, suffix, on_conflict)`. While the namespace holds the module's own
// `_destination` and `_save_image`, the answer also says whether the name was free to claim.
python::Destination choose_output(const OutputRequest& request);

// `_save_image(picture, output, key, quality)`; returns the path written. With the module's own
// `_save_image`, a claimed name is taken only while it is still free: when another writer took it
// in the meantime, the output is named again by `choose_output`, so "skip" refuses and a numbered
// name moves on to the next free number. `durable` flushes even a new output to the disk.
py::object save_output(py::handle picture, const python::Destination& output, const OutputRequest& request,
                       py::handle key, py::handle quality, bool durable);

// `_save_image` for a picture and a destination, with the write's options.
py::object write_picture(py::handle image, const python::Destination& dest, py::handle key,
                         py::handle quality, const python::WriteOptions& options,
                         const python::Rechoose& rechoose);

}  // namespace edit
