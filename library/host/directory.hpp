// A folder's entries read natively, the way the host's own enumeration reads them, so that a folder
// of many thousands of photos is listed with a single status query per entry.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/python.hpp"

namespace host {

// What a status read of one entry, following links, tells about it.
class EntryStatus {
public:
    explicit EntryStatus(const struct stat& status) : status_(status) {}
    bool is_dir() const { return S_ISDIR(status_.st_mode); }
    bool is_file() const { return S_ISREG(status_.st_mode); }
    // `int(st_mtime)`, truncating the same float the host computes from seconds and nanoseconds.
    py::object mtime() const;
    // `st_size`.
    py::object size() const;

private:
    struct stat status_;
};

// Every name in a folder, read at once as `os.listdir` does (never "." or ".."), and kept open for
// the status queries. Fails as the host's enumeration fails: the OS error with the folder's path.
class FolderEntries {
public:
    explicit FolderEntries(py::handle root_text);

    std::size_t size() const { return starts_.size(); }
    // The name begins with ".".
    bool is_hidden(std::size_t index) const { return names_[starts_[index]] == '.'; }
    // The name as the host decodes file names.
    py::str name(std::size_t index) const;
    // The entry's status, links followed; nothing when the OS refuses it for any reason.
    std::optional<EntryStatus> status(std::size_t index) const;

private:
    const char* raw_name(std::size_t index) const { return names_.data() + starts_[index]; }

    std::unique_ptr<DIR, int (*)(DIR*)> folder_{nullptr, ::closedir};
    std::size_t prefix_length_ = 0;
    std::string names_;  // every name, each followed by a NUL
    std::vector<std::size_t> starts_;
};

// `path.stat()`, or nothing when it fails with an OSError; any other error travels on.
std::optional<py::object> stat_if_readable(py::handle path);

}  // namespace host
