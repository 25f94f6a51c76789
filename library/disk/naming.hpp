// Giving a complete file its final name: the one step behind every write, every kept copy and every
// rename, so that a card that refuses a no-replace rename gets the same fallback everywhere.
//
// How a name is claimed (never replacing what stands there), by file system:
//
// | file system                      | claim                                   | replace                   |
// |----------------------------------|-----------------------------------------|---------------------------|
// | ext4, xfs, btrfs, tmpfs          | anonymous file linked in (one call)     | linked to a temporary     |
// |                                  | entry: no-replace rename                | name, renamed over        |
// | FUSE with hard links (sshfs,     | no-replace rename refused: a hard link, | written under a temporary |
// | ntfs-3g, bindfs)                 | then the old name removed               | name, renamed over        |
// | exFAT, FAT, SMB, many FUSE       | neither: the name is created exclusively| as above                  |
// |                                  | (an empty claim), the file renamed over |                           |
//
// Steps that take more than one call run in the naming helper: a short-lived process that shares this
// one's memory, in a process group of its own, so that a kill of the caller (or of its group) cannot
// stop it half-way and leave a temporary name or an empty claim behind.
//
// A share may carry out a rename, link, unlink or create and still answer an error (a lost reply, its
// retransmission answered from the new state). So a failed step is judged by what its names hold
// afterwards (disk/after_failure.hpp): a step whose effect is on the disk counts as done, and a name
// is removed only while it holds this call's own file, never the photo's last name.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "disk/carry_over.hpp"
#include "disk/temporary_file.hpp"

namespace disk {

enum class Naming {
    claim,    // only while nothing stands there: EEXIST when something does
    replace,  // replacing the file that stands there
};

// A claim's exclusive create answered EEXIST, and the name holds an empty file as new as the file being
// named: perhaps this call's own claim, its create done but answered wrongly, perhaps another writer's.
// It is left standing, and the caller names it in its error rather than stepping past it.
constexpr int name_in_doubt = -EEXIST;

// Names the complete file `temp` `leaf` in `folder`: 0, EEXIST for a claim that found the name taken,
// `name_in_doubt`, or the errno of the failure, with nothing of this call's own left behind but a
// replace's new file where the old one went and the new one never took its name: all there is
// then, left at the hidden name that `only_copy_at` gets (else it is cleared). An anonymous or
// named file is closed already (TemporaryFile::close_checked). Content in memory is written by the
// helper into a new file of `folder`, 0600 until `carried` (its final bits among it) is applied,
// flushed and closed, and named.
int give_name(TemporaryFile& temp, int folder, const std::string& leaf, Naming how, const Carried& carried,
              std::string& only_copy_at);

// Renames the entry `from` to `to` in `folder` without replacing anything: 0, EEXIST, `name_in_doubt`,
// or the errno.
int rename_without_replacing(int folder, const std::string& from, const std::string& to);

// Renames `from` to `to` in `folder` over the symbolic link that stands at `to`, and only over it:
// 0, EEXIST when no link stands there or another entry took its place, `name_in_doubt`, or the errno.
// Where the link was moved aside and could not be given its name back (the name was claimed in
// doubt, or taken meanwhile), `link_left_at` gets the hidden name it stands at; else it is cleared.
int rename_over_link(int folder, const std::string& from, const std::string& to, std::string& link_left_at);

}  // namespace disk
