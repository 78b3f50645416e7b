// Writing the list through its own descriptor: choosing to, creating a new
// list there, and writing it.
#include "slist/in_place_route.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "slist/in_place_rewrite.h"
#include "slist/list_location.h"
#include "slist/replacement_steps.h"
#include "slist/sys.h"

namespace slist_detail {

namespace {

// Takes back a list this save created and could not make whole: its name
// goes again while it still leads to it; where it cannot (an append-only
// directory), the list is left all free, zero bytes as long as a list,
// which load as a missing list does.
void discard_created(file_replacement& r) {
  const int error = errno;
  struct stat mine {};
  struct stat there {};
  int dir_fd = -1;
  char base[NAME_MAX + 1];
  if (slist_sys.fstat(r.fd, &mine) == 0 &&
      open_directory_of_file(r.name, r.through_link, r.fd, mine, &dir_fd, base) ==
          directory_found::yes) {
    const bool removed = slist_sys.fstatat(dir_fd, base, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                         same_file(there, mine) && slist_sys.unlinkat(dir_fd, base, 0) == 0;
    (void)slist_sys.close(dir_fd);  // nothing was written through it
    if (removed) {
      errno = error;
      return;
    }
  }
  // Nothing more can be done if either fails.
  (void)(slist_sys.ftruncate(r.fd, 0) == 0 &&
         slist_sys.ftruncate(r.fd, static_cast<off_t>(r.size)) == 0);
  errno = error;
}

// A file rewritten in place is the list only while the name leads to it: a
// file renamed away or removed meanwhile took the new list where no one
// will look for it, and the save has failed (ESTALE), leaving whatever the
// name leads to now as it was.
bool name_leads_to_what_was_written(file_replacement& r, file_identity* written) {
  switch (where_name_leads(r)) {
    case at_the_name::yes:
      return true;
    case at_the_name::elsewhere:
      break;
    case at_the_name::unknown:
      if (errno != ENOENT) return false;  // written, but where the name leads is not known
      break;
  }
  *written = file_identity{};
  r.part_written = false;
  errno = ESTALE;
  return false;
}

}  // namespace

replacement_start write_in_place(file_replacement& r) {
  close_if_open(r.dir_fd);
  switch (still_at_the_name(r)) {
    case at_the_name::yes:
      break;
    case at_the_name::elsewhere:
      return give_up(r, replacement_start::changed);
    case at_the_name::unknown:
      return give_up(r, replacement_start::cannot_write);
  }
  r.route = save_route::in_place;
  return replacement_start::ready;
}

// Creates the file `name` to be written in place, there being no way to give
// it a temporary file: with O_EXCL never over a file that appeared
// meanwhile, without it through a link that points to nothing yet (the
// kernel then creates the file it points to). Until it holds the whole list
// it is as much the save's own as a temporary file: signals wait, it is
// locked at once, so that a run that opens it waits for the list, and it is
// as long as a whole list, all free, from the first, so that a failure
// part-way (or a kill after the first instant) never leaves a short one,
// which no load could read. With O_EXCL it is certainly this save's own;
// through a link, the file may have appeared since the name led nowhere,
// and is looked at first. A failure once it exists is a failure to save
// (32), and takes it back.
replacement_start create_in_place(file_replacement& r, int exclusive) {
  close_if_open(r.dir_fd);
  hold_signals(r.signals);
  r.fd = slist_sys.openat(AT_FDCWD, r.name, O_WRONLY | O_CREAT | exclusive | kNoWait, 0666);
  if (r.fd < 0) {
    // A list that appeared since the name led nowhere is another's.
    return give_up(r,
                   errno == EEXIST ? replacement_start::changed : replacement_start::cannot_write);
  }
  r.created_locked = slist_sys.flock(r.fd, LOCK_EX | LOCK_NB) == 0;
  // Through a link, another process that locked the file first is creating
  // it too: the list is theirs.
  if (!r.created_locked && exclusive == 0 && errno == EWOULDBLOCK) {
    return give_up(r, replacement_start::changed);
  }
  const auto length = static_cast<off_t>(r.size);
  bool ours = exclusive != 0;
  bool ok = (!ours || slist_sys.ftruncate(r.fd, length) == 0) && slist_sys.fstat(r.fd, &r.old) == 0;
  if (ok && !ours) {
    if (!S_ISREG(r.old.st_mode) || r.old.st_size != 0) {
      return give_up(r, replacement_start::changed);
    }
    ours = true;
    ok = slist_sys.ftruncate(r.fd, length) == 0;
  }
  if (!ok) {
    if (ours) discard_created(r);
    return give_up(r, replacement_start::failed);
  }
  r.expected = nullptr;  // checked before it was created; it is ours now
  const replacement_start start = write_in_place(r);
  if (start == replacement_start::ready) r.route = save_route::created_in_place;
  return start;
}

bool finish_in_place(file_replacement& r, const void* data, size_t size, file_identity* written) {
  // Nothing can undo a rewrite in place: the bytes are compared with the
  // load's right before they are overwritten.
  if (!holds_what_was_loaded(r)) {
    release_file(r);
    return false;
  }
  return rewrite_in_place(r.fd, r.old, data, size, written, r.fd_held, &r.part_written) &&
         name_leads_to_what_was_written(r, written);
}

// Writes a list created in place (see create_in_place), which is then
// r.placed.
bool finish_created(file_replacement& r, const void* data, size_t size, file_identity* written) {
  struct stat now {};
  const bool ok = rewrite_in_place(r.fd, r.old, data, size, written, true, &r.part_written) &&
                  name_leads_to_what_was_written(r, written) && slist_sys.fstat(r.fd, &now) == 0;
  if (ok) {
    r.placed = {.fd = r.fd, .locked = r.created_locked, .status = now, .replaced_old = false};
  } else {
    // Taken back: the name leads to no list again, as before the save.
    discard_created(r);
    *written = file_identity{};
    r.part_written = false;
    close_if_open(r.fd);
  }
  r.fd = -1;
  release_signals(r.signals);
  return ok;
}

// After the directory would not take the temporary file's name or the
// rename: a sticky directory lets only the file's owner replace it, yet the
// file itself may be writable; a list that is a mount point (a file bound
// over the name, as a container is given one file) cannot be renamed over
// at all (EBUSY); and a directory may refuse removals. An existing list is
// then rewritten in place, and a new one created in place.
bool rewrite_instead(file_replacement& r, const void* data, size_t size, file_identity* written) {
  // EOPNOTSUPP: an unnamed file that nothing can name, where no named one
  // may be made either.
  bool refusal = refused(errno) || errno == EBUSY || errno == EOPNOTSUPP;
  drop_temp(r);
  close_if_open(r.dir_fd);
  if (!refusal) return abandon(r);
  if (r.route == save_route::temp_as_new) {
    // A new list is created where its name leads, never over a file that
    // appeared meanwhile.
    return create_in_place(r, O_EXCL) == replacement_start::ready &&
           finish_created(r, data, size, written);
  }
  return write_in_place(r) == replacement_start::ready && finish_in_place(r, data, size, written);
}

}  // namespace slist_detail
