// Replacing a file's whole contents so that neither a crash nor a failed
// write can leave it half-written, nor the save replace a file other than
// the one that was read.
//
// The calling sequence:
//
//   file_replacement r;
//   switch (replacement_begin(r, name, expected, size, held, old)) { ... }
//   bool saved = replacement_finish(r, data, size, &written, kept);
//   then hand r.placed to the hold, or close it
//
// replacement_begin opens the file (or takes the held descriptor), looks at
// it, and chooses the route (see save_route); replacement_finish writes the
// new contents along it and releases everything but the new list's
// descriptor. What each failure leaves is said at each function.
//
// The kernel resolves the name, symbolic links included, once: the file it
// opens for writing is the file the save is about. The new contents go to a
// temporary file in that file's directory (see temp_file.h), which is locked
// at once, is made the old file's twin (see file_attributes.h), is synced,
// and takes the file's place in an exchange that is undone if what came out
// is not the file that was read, holding the bytes that were read (another
// writer renamed theirs over it, or rewrote it); the directory is synced
// after that. A symbolic link stays, and the file it points to is replaced.
// A new file is created with 0666 less the umask, and never over a file that
// appeared meanwhile.
//
// Where a rename would not keep the file as it was, it is rewritten in place
// instead (see in_place_route.h), after one more look at its bytes: a file
// that is not a regular file, a file with more than one name, a file whose
// owner, group, mode, extended attributes or flags the new file cannot be
// given, a file whose directory refuses new files or the rename, cannot be
// opened to be synced or lets no file go (append-only), a file that is a
// mount point (EBUSY), and a file reached through a symbolic link where
// /proc cannot say where it lives. A file created through a link that points
// to nothing yet is written in place too, since only the kernel knows where
// that link leads.
#ifndef SLIST_FILE_REPLACEMENT_H_
#define SLIST_FILE_REPLACEMENT_H_

#include <climits>
#include <cstddef>

#include "slist/file_identity.h"
#include "slist/replacement_steps.h"

namespace slist_detail {

// Prepares to replace the file `name` with `size` bytes (a file created in
// place is made that long at once), through `held` where this process holds
// it. With `expected`, the save goes on only while `name` leads to that
// file, unchanged, or, for an identity that does not exist, still to no
// file. Anything but `ready` leaves nothing open and nothing changed.
// `old` says what becomes of the file replaced.
replacement_start replacement_begin(file_replacement& r, const char* name,
                                    const file_identity* expected, size_t size, held_file held,
                                    old_list old);

// Makes `data` the file's whole contents, durably, and releases `r` but
// r.placed. Once the new contents are in place *written is that file, even
// when syncing the directory then fails. Returns false on any failure, with
// errno ESTALE where `name` led elsewhere than expected or the file
// changed, else the failing call's; any temporary file is then removed and
// the file keeps its old bytes, unless the failure came after the exchange
// (syncing the directory; *written tells), an exchange back failed
// (r.undo_failed) or a rewrite in place failed part-way (r.part_written).
// Another writer's file that the save could not put back, or the old file
// kept aside, is kept under a name of its own, written to `kept` (left ""
// otherwise).
bool replacement_finish(file_replacement& r, const void* data, size_t size, file_identity* written,
                        char (&kept)[NAME_MAX + 1]);

}  // namespace slist_detail

#endif  // SLIST_FILE_REPLACEMENT_H_
