// Whole writes and flushes on descriptors: each returns 0 or the errno of the failure, so that a full
// disk, a file-size limit or a share that fails late is never mistaken for success.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "disk/system_calls_only.hpp"

namespace disk {

// Every byte of `data` at the current position; a write that takes nothing is broken all the same.
// Given `written`, an interrupted write returns EINTR with `written` saying how far it got, so that
// the host can run its signal handlers (a pipe's reader may never come); otherwise it goes on.
SYSTEM_CALLS_ONLY int write_all(int fd, const char* data, std::size_t size, std::size_t* written = nullptr);

// `lseek`, and `fstat`: 0 or the errno.
int seek(int fd, off_t offset, int whence, off_t& position);
int status_of(int fd, struct stat& status);

// The whole content of `from`, read from its start, written at the current position of `to`.
int copy_all(int from, int to);

// Flushes a folder's entries, so that a rename survives a crash. A folder that cannot be flushed on
// its own (EINVAL, or a descriptor open only for its path) is not a failure.
SYSTEM_CALLS_ONLY int sync_folder(int folder);

// The same for the folder that holds `folder`, for a folder made just before a file was named in it.
int sync_parent_folder(int folder);

// An append-only or immutable folder: a name made there could never be removed or renamed again.
bool takes_no_removal(int folder);

}  // namespace disk
