// The new content of a file until it is given the destination's name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "disk/after_failure.hpp"
#include "disk/carry_over.hpp"
#include "disk/descriptor.hpp"

namespace disk {

// Whether /proc can name an open descriptor, so that an anonymous file can be linked into a folder.
bool descriptors_have_paths();

// The name a temporary file has while it is named: ".tovrel-" and ten characters.
std::string temporary_name();

// Held in one of three ways, so that the caller never holds a named file but where nothing else works:
// - anonymous (O_TMPFILE), where the file system makes such files: a kill leaves nothing;
// - in memory, elsewhere (cards, shares, FUSE): the naming helper then makes the named file;
// - named, 0600 and locked for its life, only for a copy by the host where /proc is missing.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // A named file that was not given its name is removed.
    ~TemporaryFile();

    // In `folder` (a descriptor that outlives this object), created with `mode` less the umask: 0,
    // ENOTSUP where the file system or /proc cannot give such a file a name, or the folder's errno.
    int open_anonymous(int folder, mode_t mode);
    int open_in_memory();
    int open_named(int folder);

    int fd() const { return fd_.get(); }
    bool anonymous() const { return kind_ == Kind::anonymous; }
    bool in_memory() const { return kind_ == Kind::memory; }
    bool named() const { return kind_ == Kind::named; }
    int folder() const { return folder_; }
    const std::string& name() const { return name_; }
    // The name was given away (renamed); nothing is left to remove.
    void forget_name() { name_.clear(); }
    // A named file's device and inode, read when it was made.
    const Identity& identity() const { return identity_; }

    // A path by which the host may open the file: its /proc link, or its name in `folder_path`.
    std::string host_path(const std::string& folder_path) const;
    // The /proc link of the file, through which an anonymous file is linked into its folder.
    std::string descriptor_link() const;

    // Made ready to be named: what it carries applied, flushed when `durable`, and the descriptor
    // that was written through closed with the close checked, since a share may report a failed
    // write only there. An anonymous file stays held by a descriptor open for its path alone, and is
    // opened again should it carry more later. Content in memory is left to the naming helper.
    int complete(const Carried& carried, bool durable);

private:
    enum class Kind { none, anonymous, memory, named };
    Descriptor fd_;
    Descriptor held_;  // an anonymous file's path-only descriptor, once the writing one is closed
    Kind kind_ = Kind::none;
    int folder_ = -1;
    std::string name_;  // a named file's, until given away
    Identity identity_;
};

// The content of a file in memory, mapped for reading for this object's life.
class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();
    // 0 or the errno; an empty file maps to no bytes.
    int map(int fd);
    const char* data() const { return static_cast<const char*>(data_); }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Removes this module's temporary files that a process killed or a crash left in `folder`: regular
// files of its own names, unchanged for an hour, whose lock no living writer holds. Once per folder
// and process.
void remove_stale_temporaries(int folder);

}  // namespace disk
