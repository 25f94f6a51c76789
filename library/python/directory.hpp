// A folder's entries read natively, the way the host's own enumeration reads them, in batches of one
// directory buffer: each batch is read and its entries' status queried with the interpreter lock
// released, so that other threads run while a large or slow folder is listed.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/python.hpp"

namespace python {

// What a status read of one entry, following links, tells about it.
class EntryStatus {
public:
    EntryStatus() = default;
    explicit EntryStatus(const struct stat& status)
        : mode_(status.st_mode), size_(status.st_size), modified_(status.st_mtim) {}
    bool is_dir() const { return S_ISDIR(mode_); }
    bool is_file() const { return S_ISREG(mode_); }
    // `int(st_mtime)`, truncating the same float the host computes from seconds and nanoseconds.
    py::object mtime() const;
    // `st_size`.
    py::object size() const;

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
// Fails as the host's enumeration fails: the OS error with the folder's path.
class FolderBatches {
public:
    explicit FolderBatches(py::handle root_text);
    ~FolderBatches();
    FolderBatches(const FolderBatches&) = delete;
    FolderBatches& operator=(const FolderBatches&) = delete;

    // Reads the next batch and queries the status of its entries but those `filter` drops, with the
    // interpreter lock released. False once the folder has no more entries.
    bool next(EntryFilter filter);

    std::size_t size() const { return entries_.size(); }
    // The name begins with ".".
    bool is_hidden(std::size_t index) const { return names_[entries_[index].start] == '.'; }
    // The name as the host decodes file names, and as the folder holds it.
    py::str name(std::size_t index) const;
    std::string_view raw_name(std::size_t index) const {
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

    void read_batch();
    bool dropped(const char* name, std::size_t length, unsigned char type) const;

    int folder_ = -1;
    std::string root_bytes_;
    py::object root_text_;
    EntryFilter filter_;
    std::size_t prefix_length_ = 0;
    std::unique_ptr<char[]> buffer_;  // uninitialised: the kernel writes what is read
    std::size_t buffer_size_ = 0;
    std::size_t last_read_ = 0;
    std::string names_;  // the batch's names, each followed by a NUL
    std::vector<Entry> entries_;
    int error_ = 0;  // of the last directory read
    bool finished_ = false;
};

// `path.stat()`, or nothing when it fails with an OSError; any other error travels on.
std::optional<py::object> stat_if_readable(py::handle path);

}  // namespace python
