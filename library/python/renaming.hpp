// Renames that never replace what already stands at the new name.
#pragma once

#include "python/python.hpp"

namespace python {

// Renames `source` to `target` (path objects or strings in one folder) unless an entry, of any kind,
// stands at `target` when the rename happens; returns false, having changed nothing, in that case.
// Atomic where the file system offers a no-replace rename or hard links; elsewhere the entry is looked
// for just before a plain rename. Other failures raise the OSError the host's own rename raises, with
// both paths attached.
bool rename_without_replacing(py::handle source, py::handle target);

}  // namespace python
