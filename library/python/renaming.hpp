// Renames within one folder that never replace what stands at the new name, through the naming step
// that every write uses too.
#pragma once

#include "python/python.hpp"

namespace python {

// Renames `source` to `target` (path objects or strings in one folder) unless an entry, of any kind,
// stands at `target` when the rename happens; returns false, having changed nothing, in that case.
// Other failures raise the OSError the host's own rename raises, with both paths attached.
bool rename_without_replacing(py::handle source, py::handle target);

// The same over a symbolic link that stands at `target`: the link is replaced, and only the link;
// false when something else took its place.
bool rename_over_link(py::handle source, py::handle target);

}  // namespace python
