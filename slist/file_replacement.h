// Replacing a file's whole contents so that neither a crash nor a failed
// write can leave it half-written, nor the save replace a file other than
// the one that was read.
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
// instead (see in_place_rewrite.h), after one more look at its bytes: a file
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

#include <sys/stat.h>

#include <climits>
#include <cstddef>

#include "slist/file_identity.h"
#include "slist/signal_hold.h"
#include "slist/temp_file.h"

namespace slist_detail {

struct file_replacement {
  const char* name;               // as the caller gave it
  size_t size;                    // the length of the new contents
  const file_identity* expected;  // what `name` must still lead to, or null
  int fd;                         // the file itself, open for writing; -1 if it is new
  bool fd_held;                   // fd is the hold's (see slist_hold), not to be closed
  struct stat old;                // its status when the save began
  bool in_place;                  // fd gets the new contents, not a temporary file
  bool through_link;              // the last component of `name` is a symbolic link
  int dir_fd;                     // the file's directory, when not in place
  char base[NAME_MAX + 1];        // the file's name in dir_fd
  temp_file temp;                 // the new contents, when not in place
  bool old_kept;                  // the replaced file could not be removed from temp's name
  bool removals_refused;          // the directory lets no name go (append-only)
  bool created;                   // fd is a new list this save created in place
  bool created_locked;            // and holds an exclusive flock on it
  bool part_written;              // a rewrite in place failed after its first byte
  bool undo_failed;               // an exchange back failed: the new list holds the list's place
  signal_hold signals;            // held while the temporary file exists
};

// Where a save cannot go on, errno says why: ESTALE for `changed`, else
// the failing call's.
enum class replacement_start {
  ready,         // go on with replacement_finish
  cannot_write,  // the file cannot be written; nothing was created or changed
  changed,       // `name` no longer leads to the expected file; nothing was changed
  failed,        // a list created in place could not be made whole, and was taken back
};

// Prepares to replace the file `name` with `size` bytes (a file created in
// place is made that long at once). With `expected`, the save goes on
// only while `name` leads to that file, unchanged, or, for an identity that
// does not exist, still to no file.
replacement_start replacement_begin(file_replacement& r, const char* name,
                                    const file_identity* expected, size_t size);

// Makes `data` the file's whole contents, durably, and releases `r`. Once
// the new contents are in place *written is that file, even when syncing
// the directory then fails. Returns false on any failure, with errno ESTALE
// where `name` led elsewhere than expected or the file changed, else the
// failing call's; any temporary file is then removed and the file keeps its
// old bytes, unless the failure came after the exchange (syncing the
// directory; *written tells) or a rewrite in place failed part-way
// (r.part_written). Another
// writer's file that the save could not put back is kept under a name of its
// own, written to `kept` (left "" otherwise).
bool replacement_finish(file_replacement& r, const void* data, size_t size, file_identity* written,
                        char (&kept)[NAME_MAX + 1]);

}  // namespace slist_detail

#endif  // SLIST_FILE_REPLACEMENT_H_
