// What a replaced file hands on to the file that takes its name: owner, group, extended attributes
// (tags, labels, the access ACL) and permission bits.
#pragma once

#include "python/python.hpp"
#include "python/write_target.hpp"

namespace python {

// Errors with which a file system or a process declines to keep some metadata, as with a plain
// write: not a failure of the write.
bool not_carried(int err);

// Sets what `target` carries on the new file `fd`. False when the new file would not belong to the
// same owner and group (the process may not give it away): the replace would then take the photo
// from its owner, and the file must be written in place instead.
bool carry_metadata(const Target& target, int fd, py::handle name);

}  // namespace python
