// Whole-file writes that either replace the destination completely or leave it exactly as it was.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string_view>

#include "python/checked_file.hpp"
#include "python/python.hpp"

namespace python {

struct WriteOptions {
    // Permission bits a new file is created with, before the umask takes its share; empty means
    // 0666, as a plain write asks. A replaced file keeps its own bits, unless `own_mode`.
    std::optional<mode_t> new_file_mode;
    // The new file has exactly `new_file_mode` and hands on nothing of a file it replaces: for the
    // module's own cache files, which are private whatever stood there.
    bool own_mode = false;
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
// whatever stood there untouched and nothing else behind. On replacing a file, its owner and group,
// extended attributes (where the file system keeps them) and permission bits are carried over, and
// the file and its folder are flushed to the disk. All names are taken relative to the folder, so
// that the temporary name never lengthens the path.
//
// The cases a plain write would handle differently are handled as it would: a symbolic link is
// written through (its target is replaced) where the kernel would follow it, a loop of links fails
// with ELOOP, a destination that is neither a regular file nor a folder (a pipe, a device) is
// written into as it stands unless the options say otherwise, and a file the process may not write
// fails as opening it would. A regular file is never overwritten in place: where no complete file
// can be given its name (a folder that takes no new entry, no rename or no removal, a file mounted
// on its own) or naming one would take the photo from its owner or group, the write fails with the
// system's error (EPERM, EACCES, EBUSY) before anything changes. Errors name the destination as
// given. Returns the path written.
py::object write_atomically(Destination dest, const std::function<void(CheckedFile& file)>& write,
                            const WriteOptions& options = {}, const Rechoose& rechoose = {});

// The same for bytes already in memory.
void write_bytes_atomically(py::handle dest, std::string_view data, const WriteOptions& options = {});

// A new file at a destination filled by `copy`, a host call that copies into the path it is given:
// the copy is made in a temporary file (or in memory), flushed, and named only once complete, with
// its folder flushed too; so it is whole or absent, also after a crash. A claimed destination taken
// since it was chosen is chosen again. Returns the path written.
py::object copy_atomically(Destination dest, const std::function<void(py::handle path)>& copy,
                           const Rechoose& rechoose);

}  // namespace python
