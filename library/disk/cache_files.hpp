// The kernel's part of a thumbnail-cache hit: making the cache folder and reading a cache file whole,
// on paths given as file-system bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace disk {

// Makes `folder` with `mode` (its parent must exist): true when it was made or a folder stands there.
bool folder_present(const std::string& folder, mode_t mode);

struct CacheRead {
    enum class Outcome {
        content,     // the whole file, in `content`
        not_a_file,  // something other than a regular file stands there
        too_large,   // a regular file of more than the bytes asked for
        failed,      // the open or a read failed with `error`
    };
    Outcome outcome = Outcome::failed;
    std::string content;
    int error = 0;
};

// The whole content of a regular file of at most `at_most` bytes, through one open, one status read
// of the open file and reads to the end; a larger file is told by its status, or by the one byte more
// that a file grown since then gives, and is never read further.
CacheRead read_regular_file(const std::string& path, std::size_t at_most);

}  // namespace disk
