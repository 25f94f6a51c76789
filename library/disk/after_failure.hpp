// What a naming call that answered an error left on the disk. A share may perform a rename, link,
// unlink or create and still answer an error (its client sent the request again, and the server
// answered from the new state), so an error is a question: each name involved is looked at and
// compared with the file being named before anything is cleaned up. Looked at only after a failure.
#pragma once

#include <sys/types.h>

#include "disk/system_calls_only.hpp"

namespace disk {

// The file being named, by device and inode, from a descriptor that holds it.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
};

// 0 or the errno of fstat on `fd`.
SYSTEM_CALLS_ONLY int identity_of(int fd, Identity& identity);

enum class Stands {
    the_file,  // the name holds the file being named
    other,     // something else
    nothing,   // the name is free
    unknown,   // the look itself failed
};

// What the entry `name` of `folder` holds (a link is not followed), compared with `file`.
SYSTEM_CALLS_ONLY Stands what_stands(int folder, const char* name, const Identity& file);

// Whether a move from `from` to `to` is done, whatever it answered: `to` holds the file and `from`
// provably no longer does.
SYSTEM_CALLS_ONLY bool moved(int folder, const char* from, const char* to, const Identity& file);

// Removes `name` only while it holds `file`: a second name of it, or this call's own temporary name
// or empty claim. A name that holds anything else, or that cannot be looked at, is left alone.
SYSTEM_CALLS_ONLY void remove_if_it_holds(int folder, const char* name, const Identity& file);

// The same for an empty claim: removed only while it is still `claim` and still empty.
SYSTEM_CALLS_ONLY void remove_own_claim(int folder, const char* name, const Identity& claim);

// An exclusive create of a temporary name drawn at random for this call failed: an empty file that
// stands there all the same is this call's own (no one else draws the name), its create done but
// answered wrongly, and is removed.
SYSTEM_CALLS_ONLY void remove_own_temporary(int folder, const char* name);

// Whether an exclusive create of `name` that answered EEXIST may have been done all the same: the name
// holds an empty regular file changed no earlier than the entry `reference`, which was complete before
// the create was sent (both times come from the same file system's clock). Such a claim may be this
// call's own and may be another writer's, so it is neither removed nor stepped past.
SYSTEM_CALLS_ONLY bool claim_in_doubt(int folder, const char* name, const char* reference);

}  // namespace disk
