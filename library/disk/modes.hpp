// The permission bits the writes use, in one place.
#pragma once

#include <sys/types.h>

namespace disk {

// What a plain write asks for a new file, before the umask takes its share.
constexpr mode_t plain_new_file_mode = 0666;
// A temporary file, a claim and a cache file: its owner's alone until named.
constexpr mode_t private_mode = 0600;
// The part of a mode that chmod sets.
constexpr mode_t permission_bits = 07777;

}  // namespace disk
