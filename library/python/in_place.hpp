// Writes into the destination's own file, for the cases that have no replace: a pipe or a device, a
// folder that takes no new entry or no rename, a photo whose owner a replace could not keep.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "python/checked_file.hpp"
#include "python/python.hpp"
#include "python/write_target.hpp"

namespace python {

// What a plain write does: opens `target` (created or truncated) and writes through `write`.
void write_in_place(const Target& target, const std::function<void(CheckedFile&)>& write, py::handle name);

// The checked in-place write of a complete file `from`: the space for its size is reserved in the
// file `leaf` of `folder` first (created exclusively with `mode` when `create`), so that a full disk fails
// before a byte of the photo changes; then the bytes are copied, the file is cut to the size and
// flushed. Only a crash or a kill during the copy can leave a mixed file, as with any plain write.
// False when `create` finds the name taken.
bool copy_in_place(int folder, const std::string& leaf, int from, bool create, mode_t mode, py::handle name);

}  // namespace python
