// Choosing the save's route (see file_replacement.h): the file opened, or
// the held descriptor taken, and looked at; then the route followed.
#include "slist/file_replacement.h"

#include <fcntl.h>

#include <cerrno>

#include "slist/file_attributes.h"
#include "slist/in_place_route.h"
#include "slist/list_location.h"
#include "slist/replacement_steps.h"
#include "slist/sys.h"
#include "slist/temp_route.h"

namespace slist_detail {

namespace {

// A list that does not exist yet, or a link that points to nothing yet.
replacement_start begin_new(file_replacement& r) {
  r.route = save_route::temp_as_new;
  // A file that was read and has gone since is not made anew.
  if (r.expected != nullptr && r.expected->exists)
    return errno = ESTALE, replacement_start::changed;
  if (r.through_link) return create_in_place(r, 0);
  r.dir_fd = open_directory_of(r.name, r.base);
  if (r.dir_fd < 0) {
    return refused(errno) ? create_in_place(r, O_EXCL) : replacement_start::cannot_write;
  }
  // In an append-only directory only an unnamed file, which gets the list's
  // name at once, leaves no name behind.
  r.removals_refused = lets_no_file_go(r.dir_fd);
  if (!make_temp(r, 0666,
                 r.removals_refused ? temp_naming::unnamed_only : temp_naming::unnamed_first)) {
    return refused(errno) || errno == EOPNOTSUPP ? create_in_place(r, O_EXCL)
                                                 : give_up(r, replacement_start::cannot_write);
  }
  return replacement_start::ready;
}

// A list that exists, open for writing as r.fd. Looked at now, whatever the
// hold saw: the new file gets its owner and mode as they are, and a file
// another program changed meanwhile is not replaced.
replacement_start begin_existing(file_replacement& r) {
  if (slist_sys.fstat(r.fd, &r.old) != 0) return give_up(r, replacement_start::cannot_write);
  if (r.expected != nullptr && !is_unchanged(*r.expected, r.old)) {
    return give_up(r, replacement_start::changed);
  }
  if (!S_ISREG(r.old.st_mode)) {
    // A pipe or a device is never renamed over. Only the open had to be
    // sure not to wait; a reader that is there is written to as usual.
    if (slist_sys.set_fl(r.fd, 0) != 0) return give_up(r, replacement_start::cannot_write);
    return write_in_place(r);
  }
  // Every name of the file must see the new list, and a process that holds
  // it open must not be left writing to an orphan.
  if (r.old.st_nlink > 1) return write_in_place(r);
  switch (open_directory_of_file(r.name, r.through_link, r.fd, r.old, &r.dir_fd, r.base)) {
    case directory_found::yes:
      break;
    case directory_found::no_write_in_place:
      return write_in_place(r);
    case directory_found::error:
      return give_up(r, replacement_start::cannot_write);
  }
  // Private until its mode is set, so no one sees more than the old file showed.
  if (!make_temp(r, 0600)) {
    return refused(errno) ? write_in_place(r) : give_up(r, replacement_start::cannot_write);
  }
  if (!copy_attributes(r.fd, r.old, r.temp.fd)) {
    drop_temp(r);
    return write_in_place(r);
  }
  return replacement_start::ready;
}

// Whether the save is to read `name` back, as a regular file that a load
// read: a pipe must never be opened for reading, or the save would be its
// own reader. What the open then finds is looked at all the same.
bool loaded_regular_file(const char* name, const file_identity* expected) {
  struct stat st {};
  return expected != nullptr && expected->exists && expected->regular &&
         slist_sys.fstatat(AT_FDCWD, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// Opens the file, or takes the held descriptor, and chooses the route.
replacement_start begin_route(file_replacement& r, const char* name, const file_identity* expected,
                              size_t size, held_file held, old_list old) {
  r.name = name;
  r.size = size;
  r.expected = expected;
  r.route = save_route::temp_over_old;
  r.old_fate = old;
  r.through_link = held.through_link;
  r.old_kept = false;
  r.removals_refused = false;
  r.created_locked = false;
  r.part_written = false;
  r.undo_failed = false;
  r.dir_fd = -1;
  r.temp.fd = -1;
  r.temp.locked = false;
  r.temp.holds_directory = false;
  r.temp.name[0] = '\0';
  r.signals.held = false;
  r.placed.fd = -1;
  // A list this process holds for writing is saved through the hold's
  // descriptor: the hold opened it, and found it still at the name once
  // locked.
  r.fd = held.fd;
  r.fd_held = r.fd >= 0;
  if (r.fd_held) return begin_existing(r);
  // The kernel resolves the name, links and all, this once. Opened first
  // without following a last link, so that a plain name (the usual case)
  // is known to be the file's own entry in its directory.
  const int access = loaded_regular_file(name, expected) ? O_RDWR : O_WRONLY;
  r.fd = slist_sys.openat(AT_FDCWD, name, access | O_NOFOLLOW | kNoWait, 0);
  if (r.fd < 0 && errno == ELOOP) {
    r.through_link = true;
    r.fd = slist_sys.openat(AT_FDCWD, name, access | kNoWait, 0);
  }
  if (r.fd >= 0) return begin_existing(r);
  return errno == ENOENT ? begin_new(r) : replacement_start::cannot_write;
}

}  // namespace

replacement_start replacement_begin(file_replacement& r, const char* name,
                                    const file_identity* expected, size_t size, held_file held,
                                    old_list old) {
  const replacement_start start = begin_route(r, name, expected, size, held, old);
  if (start != replacement_start::ready || old == old_list::removed ||
      r.route == save_route::temp_over_old) {
    return start;
  }
  // Rewritten in place, the old list would keep nothing of itself.
  (void)give_up(r, replacement_start::failed);
  errno = ENOTSUP;
  return replacement_start::failed;
}

bool replacement_finish(file_replacement& r, const void* data, size_t size, file_identity* written,
                        char (&kept)[NAME_MAX + 1]) {
  switch (r.route) {
    case save_route::temp_over_old:
    case save_route::temp_as_new:
      switch (finish_in_temp(r, data, size, written, kept)) {
        case temp_result::saved:
          return true;
        case temp_result::failed:
          return false;
        case temp_result::refused:
          if (r.old_fate == old_list::kept_aside) return abandon(r);
          return rewrite_instead(r, data, size, written);
      }
      return false;
    case save_route::in_place:
      return finish_in_place(r, data, size, written);
    case save_route::created_in_place:
      return finish_created(r, data, size, written);
  }
  return false;
}

}  // namespace slist_detail
