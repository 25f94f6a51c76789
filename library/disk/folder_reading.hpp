// A folder's entries read the way the host's own enumeration reads them, in batches of one directory
// buffer, each entry's status queried by the kernel as the batch is read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/descriptor.hpp"

namespace disk {

// What a status read of one entry, following links, tells about it.
class EntryStatus {
public:
    EntryStatus() = default;
    explicit EntryStatus(const struct stat& status)
        : mode_(status.st_mode), size_(status.st_size), modified_(status.st_mtim) {}
    bool is_dir() const { return S_ISDIR(mode_); }
    bool is_file() const { return S_ISREG(mode_); }
    off_t size() const { return size_; }
    const struct timespec& modified() const { return modified_; }

private:
    // Only what the rows use, so that a batch of many thousand entries stays small.
    mode_t mode_ = 0;
    off_t size_ = 0;
    struct timespec modified_{};
};

// Which entries the listing can tell, from their names and directory types alone, that it will drop;
// they are given no status query. Anything not known here is queried.
struct EntryFilter {
    // The entries whose names begin with "." are dropped.
    bool drop_hidden = false;
    // The regular files whose suffix, lower-cased, is none of these (exact ASCII texts, with the dot)
    // are dropped. Unset: every regular file is queried.
    std::optional<std::vector<std::string>> image_suffixes;
};

// Whether a file name's suffix (the path class's rule: from the last ".", when that dot is neither the
// first nor the last character), lower-cased, is one of `suffixes`; nothing when the suffix is not
// ASCII and so is lower-cased by the host's rules.
std::optional<bool> ascii_suffix_among(std::string_view name, const std::vector<std::string>& suffixes);

// Every name in a folder in the order the OS enumerates them (never "." or ".."), a batch at a time.
// Failures are the OS's errno; a failed allocation throws std::bad_alloc.
class FolderReader {
public:
    // Opens the folder at `path` (file-system bytes): 0, or the errno of the open.
    int open(const std::string& path);

    // Reads the next batch and queries the status of its entries but those `filter` drops: 0, or the
    // errno of the directory read. `finished()` once the folder has no more entries.
    int next(const EntryFilter& filter);
    bool finished() const { return finished_; }

    std::size_t size() const { return entries_.size(); }
    // The name begins with ".".
    bool is_hidden(std::size_t index) const { return names_[entries_[index].start] == '.'; }
    // The name as the folder holds it.
    std::string_view name(std::size_t index) const {
        return {names_.data() + entries_[index].start, entries_[index].length};
    }
    // The entry's status, links followed; nothing when the OS refused it or the filter dropped it.
    std::optional<EntryStatus> status(std::size_t index) const;

private:
    struct Entry {
        std::size_t start;
        std::size_t length;
        bool has_status;
        EntryStatus status;
    };

    bool dropped(const EntryFilter& filter, std::string_view name, unsigned char type) const;

    Descriptor folder_;
    std::size_t prefix_length_ = 0;
    std::unique_ptr<char[]> buffer_;  // uninitialised: the kernel writes what is read
    std::size_t buffer_size_ = 0;
    std::size_t last_read_ = 0;
    std::string names_;  // the batch's names, each followed by a NUL
    std::vector<Entry> entries_;
    bool finished_ = false;
};

}  // namespace disk
