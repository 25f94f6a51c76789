// Giving a complete temporary file its final name in a folder: without replacing anything (a claim),
// or replacing what stands there.
#pragma once

#include <string>

#include "python/python.hpp"
#include "python/temporary_file.hpp"

namespace python {

// Names the file `leaf` in `folder` only while nothing stands there: false when something does.
// Where the file system has neither a no-replace rename nor hard links (exFAT, FAT, many FUSE
// mounts), the name is claimed by creating it exclusively, and the file is renamed over the claim.
bool claim_name(TemporaryFile& temp, int folder, const std::string& leaf, py::handle name);

// Names the file `leaf` in `folder`, replacing what stands there: 0, or the errno of the failure.
int replace_name(TemporaryFile& temp, int folder, const std::string& leaf);

}  // namespace python
