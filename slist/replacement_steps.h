// What a save carries from its start to its end (see file_replacement.h for
// the calling sequence): the route it takes, the files it opened and made,
// and what it leaves for the hold to take over; and the steps every route
// shares: letting go of what it opened and made, and looking again at where
// the list's name leads. Clean-up keeps errno: what failed first is what the
// caller is told.
#ifndef SLIST_REPLACEMENT_STEPS_H_
#define SLIST_REPLACEMENT_STEPS_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstddef>

#include "slist/file_identity.h"
#include "slist/signal_hold.h"
#include "slist/temp_file.h"

namespace slist_detail {

// How the new contents take the list's place.
enum class save_route {
  temp_over_old,     // a temporary file, the old list's twin, exchanged with it
  temp_as_new,       // a temporary file given the name of a list that did not exist
  in_place,          // the existing list rewritten through `fd`
  created_in_place,  // a new list made at the name and written through `fd`
};

// What becomes of the list a save replaces: removed, or, for a damaged list,
// kept under a name of its own beside the new one (see
// slist_replace_damaged), which only a temporary file exchanged with it can
// do: such a save is never rewritten in place.
enum class old_list { removed, kept_aside };

// The list this process holds for writing, as the hold hands it to the save.
struct held_file {
  int fd;             // open for writing, or -1: the save opens the name itself
  bool through_link;  // the last component of the name is a symbolic link
};

// The new list once it holds the list's place, still open, for the caller
// to hand to the hold (see hold_moves_to) or to close.
struct placed_list {
  int fd;              // -1: nothing to hand over
  bool locked;         // this process has held an flock on it since before it took the place
  struct stat status;  // as the save left it
  bool replaced_old;   // it replaced the file the save opened (file_replacement::old)
};

struct file_replacement {
  const char* name;               // as the caller gave it
  size_t size;                    // the length of the new contents
  const file_identity* expected;  // what `name` must still lead to, or null
  save_route route;
  old_list old_fate;
  int fd;                   // the file itself, open for writing; -1 if it is new
  bool fd_held;             // fd is the hold's (see slist_hold), not to be closed
  struct stat old;          // its status when the save began
  bool through_link;        // the last component of `name` is a symbolic link
  int dir_fd;               // the file's directory, for a temporary file
  char base[NAME_MAX + 1];  // the file's name in dir_fd
  temp_file temp;           // the new contents, for a temporary file
  bool old_kept;            // the replaced file could not be removed from temp's name
  bool removals_refused;    // the directory lets no name go (append-only)
  bool created_locked;      // a list created in place holds an exclusive flock
  bool part_written;        // a rewrite in place failed after its first byte
  bool undo_failed;         // an exchange back failed: the new list holds the list's place
  signal_hold signals;      // held while the save's own new file is not yet whole
  placed_list placed;
};

// Where a save cannot go on, errno says why: ESTALE for `changed`, else
// the failing call's.
enum class replacement_start {
  ready,         // go on with replacement_finish
  cannot_write,  // the file cannot be written; nothing was created or changed
  changed,       // `name` no longer leads to the expected file; nothing was changed
  failed,        // a list created in place could not be made whole, and was taken back, or
                 // the list to be kept aside could only be rewritten in place (ENOTSUP)
};

// No open may wait: a FIFO with no reader gives ENXIO at once instead of
// blocking the save for ever.
inline constexpr int kNoWait = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Closes fd, through which nothing was written, if it is open.
void close_if_open(int& fd);

// Lets go of the file itself: closes it, unless it is the hold's.
void release_file(file_replacement& r);

// Removes the temporary file, if any, and lets signals through again.
void drop_temp(file_replacement& r);

// Lets go of everything the save made or opened and returns `why`. A change
// found is told as ESTALE; any other failure keeps the errno of the call
// that failed.
replacement_start give_up(file_replacement& r, replacement_start why);

// give_up for a finish that failed (false), keeping errno.
bool abandon(file_replacement& r);

// Whether the name, resolved again, leads to the file the save opened.
enum class at_the_name { yes, elsewhere, unknown };
at_the_name where_name_leads(const file_replacement& r);

// The hold's descriptor is the file the name led to when it was locked. A
// replacement looks at what it takes out of the name's place; written in
// place, the file must be looked for under the name first.
at_the_name still_at_the_name(const file_replacement& r);

// Whether the file the save opened still holds what the load read, byte for
// byte (when a load read it): false with errno ESTALE, or the read's.
bool holds_what_was_loaded(const file_replacement& r);

}  // namespace slist_detail

#endif  // SLIST_REPLACEMENT_STEPS_H_
