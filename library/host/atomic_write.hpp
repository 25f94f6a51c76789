// Whole-file writes that either replace the destination completely or leave it exactly as it was.
#pragma once

#include "host/python.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace host {

struct WriteOptions {
    // Permission bits of a file that did not exist before; empty means what the process umask gives
    // any new file. A replaced file always keeps its own bits.
    std::optional<mode_t> new_file_mode;
    // Flush the data to the disk before the rename, for files a person cannot make again.
    bool durable = false;
};

// Writes `dest` through a temporary file in the destination's folder that `write` fills (it is given
// the temporary path as a host string), then renames it into place. On any failure the temporary
// file is removed and the error travels on; whatever stood at `dest` is untouched. A symbolic link
// at `dest` is written through: its target is replaced, as a plain write would change it.
void write_atomically(py::handle dest, const std::function<void(py::handle temp_path)>& write,
                      const WriteOptions& options = {});

// The same for bytes already in memory.
void write_bytes_atomically(py::handle dest, std::string_view data, const WriteOptions& options = {});

}  // namespace host
