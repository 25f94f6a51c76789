// The new content of a file until it is given the destination's name.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "disk/descriptor.hpp"
#include "python/python.hpp"

namespace python {

using disk::Descriptor;

// The name a temporary file has while it is named: ".tovrel-" and ten characters.
std::string temporary_name();

// Anonymous where the file system can make it so and /proc can name it later, so that a process
// killed before the end leaves nothing behind; otherwise a named file, private until complete,
// removed on every way out but the rename. Or, for a write that can only go in place, a file in
// memory.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // In `folder` (a descriptor that outlives this object): 0, or the errno of the failure. Without
    // `may_name`, a file system that has no anonymous files gives ENOTSUP instead of a named file.
    int open(int folder, mode_t mode, bool may_name = true);
    // In memory, for content that is then copied into the destination itself.
    void open_in_memory(py::handle name);

    int fd() const { return fd_.get(); }
    int folder() const { return folder_; }
    bool anonymous() const { return named_.empty(); }
    bool in_memory() const { return in_memory_; }
    const std::string& name() const { return named_; }
    // The name was given away (renamed); nothing is left to remove.
    void forget_name() { named_.clear(); }

    // The file's link in /proc, which any process may follow to reach it.
    std::string descriptor_link() const;
    // A path by which the host may open the file: its /proc link, or its name in `folder_path`.
    std::string host_path(const std::string& folder_path) const;

    // A new file's bits, as creating it at the destination would have given them.
    void settle_new_mode(py::handle name);

private:
    Descriptor fd_;
    int folder_ = -1;
    std::string named_;  // empty for an anonymous file, and once renamed
    bool in_memory_ = false;
    std::optional<mode_t> settled_mode_;
};

}  // namespace python
