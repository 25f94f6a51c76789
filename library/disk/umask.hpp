// The process's umask, read without setting it even for a moment: `umask(0)` and back would give
// every file another thread makes in that moment the bits it asked for, in full.
#pragma once

#include <sys/types.h>

namespace disk {

// 0 and `mask`, or the errno that kept the umask from being read. `folder` is where a probe may be
// made when /proc is not mounted.
int read_umask(int folder, mode_t& mask);

}  // namespace disk
