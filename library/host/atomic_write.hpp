// Whole-file writes that either replace the destination completely or leave it exactly as it was.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string_view>

#include "host/checked_file.hpp"
#include "host/python.hpp"

namespace host {

struct WriteOptions {
    // Permission bits a new file is created with, before the umask takes its share; empty means
    // 0666, as a plain write asks. A replaced file always keeps its own bits.
    std::optional<mode_t> new_file_mode;
    // Flush a new file to the disk too (a replaced file always is), for an output whose source is
    // about to be deleted.
    bool durable = false;
    // Replace whatever stands at the destination but a folder, a pipe or a device too, instead of
    // writing into it: for the module's own cache files, which must never wait on a pipe's reader.
    bool replace_special = false;
};

// A path to write. `claim` says that nothing stood there when the name was chosen: the file is
// then given the name only while that still holds, never replacing what another writer put there.
struct Destination {
    py::object path;
    bool claim = false;
};

// Asked when a claimed destination was taken after it was chosen: the destination to write
// instead, chosen anew, or a raise.
using Rechoose = std::function<Destination()>;

// Fills a new file through `write` and gives it the destination's name, or raises and leaves
// whatever stood there untouched and nothing else behind. On replacing a file, its permission
// bits, owner and group (where the process may set them) and extended attributes (where the file
// system takes them) are carried over, and the file and its folder are flushed to the disk.
//
// The cases a plain write would handle differently are handled as it would: a symbolic link is
// written through (its target is replaced), a loop of links fails with ELOOP, a destination that
// is neither a regular file nor a folder (a pipe, a device) is written in place unless the options
// say otherwise, a file the process
// may not write fails as opening it would, and a writable file in a folder that takes no new entry
// is written in place. Errors name the destination as given. Returns the path written.
py::object write_atomically(Destination dest, const std::function<void(CheckedFile& file)>& write,
                            const WriteOptions& options = {}, const Rechoose& rechoose = {});

// The same for bytes already in memory.
void write_bytes_atomically(py::handle dest, std::string_view data, const WriteOptions& options = {});

// Runs `copy`, which creates the file `dest`; when it fails, what it left at `dest` is removed before
// the error travels on (unless something stood at `dest` before), so a copy is whole or absent.
void copy_whole_or_not(py::handle dest, const std::function<void()>& copy);

}  // namespace host
