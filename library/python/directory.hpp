// A folder's entries read natively, the way the host's own enumeration reads them, in batches of one
// directory buffer: each batch is read and its entries' status queried by the disk layer with the
// interpreter lock released, so that other threads run while a large or slow folder is listed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "disk/folder_reading.hpp"
#include "python/python.hpp"

namespace python {

using disk::ascii_suffix_among;
using disk::EntryFilter;
using disk::EntryStatus;

// `int(st_mtime)`, truncating the same float the host computes from seconds and nanoseconds.
py::object mtime_of(const EntryStatus& status);
// `st_size`.
py::object size_of(const EntryStatus& status);

// Every name in a folder in the order the OS enumerates them (never "." or ".."), a batch at a time.
// Fails as the host's enumeration fails: the OS error with the folder's path.
class FolderBatches {
public:
    explicit FolderBatches(py::handle root_text);

    // Reads the next batch and queries the status of its entries but those `filter` drops, with the
    // interpreter lock released. False once the folder has no more entries.
    bool next(const EntryFilter& filter);

    std::size_t size() const { return reader_.size(); }
    // The name begins with ".".
    bool is_hidden(std::size_t index) const { return reader_.is_hidden(index); }
    // The name as the host decodes file names, and as the folder holds it.
    py::str name(std::size_t index) const;
    std::string_view raw_name(std::size_t index) const { return reader_.name(index); }
    // The entry's status, links followed; nothing when the OS refused it or the filter dropped it.
    std::optional<EntryStatus> status(std::size_t index) const { return reader_.status(index); }

private:
    py::object root_text_;
    disk::FolderReader reader_;
};

// `path.stat()`, or nothing when it fails with an OSError; any other error travels on.
std::optional<py::object> stat_if_readable(py::handle path);

}  // namespace python
