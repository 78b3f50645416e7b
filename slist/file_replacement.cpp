// Crash-safe replacement of a file's contents, found from the descriptor the
// kernel opened: temporary file, fsync, an exchange with the old file (undone
// when it was not the old file), fsync of the directory; or a rewrite in
// place where a rename would not keep the file as it was.
#include "slist/file_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // RENAME_EXCHANGE, RENAME_NOREPLACE
#include <cstring>

#include "slist/file_attributes.h"
#include "slist/in_place_rewrite.h"
#include "slist/list_hold.h"
#include "slist/list_location.h"
#include "slist/sys.h"
#include "slist/whole_io.h"

namespace slist_detail {

namespace {

// No open may wait: a FIFO with no reader gives ENXIO at once instead of
// blocking the save for ever.
constexpr int kNoWait = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Clean-up keeps errno: what failed first is what the caller is told.
void close_if_open(int& fd) {
  const int error = errno;
  if (fd >= 0) (void)slist_sys.close(fd);  // nothing was written through it
  fd = -1;
  errno = error;
}

// Lets go of the file itself: closes it, unless it is the hold's.
void release_file(file_replacement& r) {
  if (!r.fd_held) close_if_open(r.fd);
  r.fd = -1;
}

void drop_temp(file_replacement& r) {
  const int error = errno;
  temp_discard(r.temp, r.dir_fd);
  release_signals(r.signals);
  errno = error;
}

// Lets go of everything the save made or opened. A change found is told as
// ESTALE; any other failure keeps the errno of the call that failed.
replacement_start give_up(file_replacement& r, replacement_start why) {
  drop_temp(r);
  close_if_open(r.dir_fd);
  release_file(r);
  if (why == replacement_start::changed) errno = ESTALE;
  return why;
}

bool abandon(file_replacement& r) {
  (void)give_up(r, replacement_start::failed);
  return false;
}

// The list was changed or replaced by another program during the save.
bool abandon_changed(file_replacement& r) {
  (void)give_up(r, replacement_start::changed);
  return false;
}

// Whether the name, resolved again, leads to the file the save is about.
enum class at_the_name { yes, elsewhere, unknown };
at_the_name where_name_leads(const file_replacement& r) {
  struct stat now {};
  if (slist_sys.fstatat(AT_FDCWD, r.name, &now, 0) != 0) return at_the_name::unknown;
  return same_file(now, r.old) ? at_the_name::yes : at_the_name::elsewhere;
}

// The hold's descriptor is the file the name led to when it was locked. A
// replacement looks at what it takes out of the name's place; written in
// place, the file must be looked for under the name first.
at_the_name still_at_the_name(const file_replacement& r) {
  return r.fd_held ? where_name_leads(r) : at_the_name::yes;
}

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
  r.in_place = true;
  return replacement_start::ready;
}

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
  r.created = exclusive != 0;
  bool ok =
      (!r.created || slist_sys.ftruncate(r.fd, length) == 0) && slist_sys.fstat(r.fd, &r.old) == 0;
  if (ok && !r.created) {
    if (!S_ISREG(r.old.st_mode) || r.old.st_size != 0) {
      return give_up(r, replacement_start::changed);
    }
    r.created = true;
    ok = slist_sys.ftruncate(r.fd, length) == 0;
  }
  if (!ok) {
    if (r.created) discard_created(r);
    return give_up(r, replacement_start::failed);
  }
  r.expected = nullptr;  // checked before it was created; it is ours now
  return write_in_place(r);
}

// Makes the temporary file, holding signals off while it exists.
bool make_temp(file_replacement& r, mode_t mode, temp_naming naming = temp_naming::unnamed_first) {
  hold_signals(r.signals);
  if (temp_create(r.temp, r.dir_fd, r.base, mode, naming)) return true;
  int error = errno;
  release_signals(r.signals);
  errno = error;
  return false;
}

// A list that does not exist yet, or a link that points to nothing yet.
replacement_start begin_new(file_replacement& r) {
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

// Whether the file the save opened still holds what the load read, byte for
// byte (when a load read it).
bool holds_what_was_loaded(const file_replacement& r) {
  return r.expected == nullptr || holds_contents(*r.expected, r.fd);
}

// Whether the old file is still as it was when the new one was made its
// twin: a chmod, chown, new hard link, attribute or flag set meanwhile would
// otherwise be undone by the replacement, or left behind with the old file.
bool still_as_copied(const file_replacement& r) {
  struct stat now {};
  if (slist_sys.fstat(r.fd, &now) != 0) return false;
  errno = ESTALE;
  return unchanged_since(r.old, now);
}

// Whether `st`, found at the list's entry or taken out of it, is the file
// the save opened, with the attributes the new file was given, and, where a
// load read it, still as the load found it. (Its change time has moved: the
// exchange itself renamed it.)
bool is_the_old_file(const file_replacement& r, const struct stat& st) {
  return same_file(st, r.old) && same_attributes(r.old, st) &&
         (r.expected == nullptr || (is_unchanged(*r.expected, st) && holds_what_was_loaded(r)));
}

// A plain name in the current directory is the entry about to be replaced;
// any other name that a load read is resolved again to see where it leads.
// False with errno ESTALE where it leads elsewhere or nowhere, else the
// errno of the look that failed.
bool name_still_leads_here(const file_replacement& r) {
  if (r.expected == nullptr || (!r.through_link && std::strchr(r.name, '/') == nullptr)) {
    return true;
  }
  errno = ESTALE;
  const at_the_name where = where_name_leads(r);
  if (where == at_the_name::unknown && errno == ENOENT) errno = ESTALE;
  return where == at_the_name::yes;
}

enum class placed {
  yes,
  no,      // the list is left as it is; errno says why (ESTALE: another writer changed it)
  failed,  // the rename was refused, or failed before anything moved
};

// How many more of another writer's renames an undo follows.
constexpr int kUndoSteps = 16;

// How many times an undo tries each exchange back before it gives up and
// keeps the other writer's list aside: an error that passes (EIO from a
// network file system, say) must not leave it hidden.
constexpr int kUndoAttempts = 3;

bool exchange_back(const file_replacement& r) {
  for (int attempt = 0; attempt < kUndoAttempts; ++attempt) {
    if (slist_sys.renameat2(r.dir_fd, r.temp.name, r.dir_fd, r.base, RENAME_EXCHANGE) == 0) {
      return true;
    }
  }
  return false;
}

// After an exchange took out another writer's file: exchanges back, so that
// no one's list is undone. The new file is then what comes out, and only it
// may be removed from the temporary name. If the writer renamed a newer
// file over the list in between, that newer file comes out instead: it is
// exchanged back in, and so on, until what comes out is the file this save
// itself had put there, an older one of the writer's, which is kept under a
// name of its own (as is whatever the temporary name holds if an exchange
// fails); `kept` tells that name. `temp` is the new file's status, `mine`
// what it was written to hold, and `came_out` the status of the file the
// first exchange took out.
void undo_exchange(file_replacement& r, const struct stat& temp, const file_identity& mine,
                   const struct stat& came_out, char (&kept)[NAME_MAX + 1]) {
  struct stat put = temp;          // what this save last put in the list's place
  struct stat at_temp = came_out;  // what the temporary name holds
  for (int step = 0; step < kUndoSteps; ++step) {
    if (!exchange_back(r)) {
      r.undo_failed = same_file(put, temp);
      break;
    }
    struct stat out {};
    if (slist_sys.fstatat(r.dir_fd, r.temp.name, &out, AT_SYMLINK_NOFOLLOW) != 0) {
      r.temp.name[0] = '\0';  // nothing is there to remove, or to keep
      return;
    }
    if (same_file(out, put)) {
      // The new file, as it was written, which drop_temp removes; written to
      // while it held the list's place, it is another's list now.
      if (same_file(out, temp) && is_unchanged(mine, out) && holds_contents(mine, r.temp.fd)) {
        return;
      }
      break;  // that, or an older list of the writer's
    }
    put = at_temp;  // a newer one came out: it goes back in
    at_temp = out;
  }
  (void)keep_stray(r.dir_fd, r.temp.name, r.base, kept);
  r.temp.name[0] = '\0';
}

// Puts the named temporary file over the existing file. No rename can check
// what it replaces, so the two are exchanged in one call and what came out
// is looked at: if it is not the file the save is about, another writer put
// theirs there meanwhile, and the exchange is undone. Only where the file
// system cannot exchange is the entry checked just before a plain rename.
// `temp` is the new file's status, and `mine` what it was written to hold.
placed replace_existing(file_replacement& r, const struct stat& temp, const file_identity& mine,
                        char (&kept)[NAME_MAX + 1]) {
  // Looked at before the exchange, so that a change found here never swaps
  // the other writer's list out even for an instant.
  if (!name_still_leads_here(r) || !still_as_copied(r) || !holds_what_was_loaded(r)) {
    return placed::no;
  }
  struct stat out {};
  if (slist_sys.renameat2(r.dir_fd, r.temp.name, r.dir_fd, r.base, RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL) return placed::failed;
    if (slist_sys.fstatat(r.dir_fd, r.base, &out, AT_SYMLINK_NOFOLLOW) != 0) return placed::no;
    errno = ESTALE;
    if (!is_the_old_file(r, out)) return placed::no;
    if (slist_sys.renameat2(r.dir_fd, r.temp.name, r.dir_fd, r.base, 0) != 0) return placed::failed;
    r.temp.name[0] = '\0';  // the name is the file's now
    return placed::yes;
  }
  // The temporary name now holds what the list's name held. A status that
  // cannot be read is not known to be the old file either.
  const bool looked = slist_sys.fstatat(r.dir_fd, r.temp.name, &out, AT_SYMLINK_NOFOLLOW) == 0;
  if (looked) errno = ESTALE;
  if (looked && is_the_old_file(r, out)) {
    r.old_kept = slist_sys.unlinkat(r.dir_fd, r.temp.name, 0) != 0;
    r.temp.name[0] = '\0';
    return placed::yes;
  }
  const int error = errno;
  undo_exchange(r, temp, mine, out, kept);
  errno = error;
  return placed::no;
}

// Gives the temporary file the name of a new list, never replacing a file
// that appeared meanwhile.
bool place_new(file_replacement& r) {
  if (r.temp.name[0] == '\0') return temp_link(r.temp, r.dir_fd, r.base);
  if (slist_sys.renameat2(r.dir_fd, r.temp.name, r.dir_fd, r.base, RENAME_NOREPLACE) == 0) {
    r.temp.name[0] = '\0';
    return true;
  }
  // A file system that cannot promise it: a second name, which is never
  // made over a file, then the temporary one goes. Should that removal
  // fail, the list is in place all the same, and the next save clears the
  // temporary name.
  if (errno != EINVAL || slist_sys.linkat(r.dir_fd, r.temp.name, r.dir_fd, r.base, 0) != 0) {
    return false;
  }
  if (slist_sys.unlinkat(r.dir_fd, r.temp.name, 0) == 0) r.temp.name[0] = '\0';
  return true;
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

// Writes a list created in place (see create_in_place); the hold, if it
// found no list, moves to it.
bool finish_created(file_replacement& r, const void* data, size_t size, file_identity* written) {
  struct stat now {};
  bool ok = rewrite_in_place(r.fd, r.old, data, size, written, true, &r.part_written) &&
            name_leads_to_what_was_written(r, written) && slist_sys.fstat(r.fd, &now) == 0;
  if (!ok) {
    // Taken back: the name leads to no list again, as before the save.
    discard_created(r);
    *written = file_identity{};
    r.part_written = false;
  }
  // The hold keeps the descriptor where it moves to the list; else it is
  // closed, and a close can report a write error that showed only now.
  int error = errno;  // why, should ok be false
  const bool kept = ok && r.created_locked && hold_moves_to(r.fd, now, nullptr);
  if (!kept && slist_sys.close(r.fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  r.fd = -1;
  release_signals(r.signals);
  errno = error;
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
  if (r.fd < 0) {
    // A new list is created where its name leads, never over a file that
    // appeared meanwhile.
    return create_in_place(r, O_EXCL) == replacement_start::ready &&
           finish_created(r, data, size, written);
  }
  switch (still_at_the_name(r)) {
    case at_the_name::yes:
      break;
    case at_the_name::elsewhere:
      return abandon_changed(r);
    case at_the_name::unknown:
      return abandon(r);
  }
  r.in_place = true;
  return finish_in_place(r, data, size, written);
}

// An unnamed temporary file that cannot be given a name here: it is
// replaced by a named one, made as the first was, for the contents to be
// written again.
bool start_again_named(file_replacement& r) {
  drop_temp(r);
  if (r.fd < 0) return make_temp(r, 0666, temp_naming::named);
  return make_temp(r, 0600, temp_naming::named) && copy_attributes(r.fd, r.old, r.temp.fd);
}

bool finish_in_temp(file_replacement& r, const void* data, size_t size, file_identity* written,
                    char (&kept)[NAME_MAX + 1]) {
  struct stat now {};
  // A write by a process that may not keep set-ID bits (any but root)
  // clears those that copy_attributes gave the file: they are given again
  // once the contents are in.
  const bool set_id = r.fd >= 0 && (r.old.st_mode & (S_ISUID | S_ISGID)) != 0;
  if (!write_whole(r.temp.fd, data, size, -1) ||
      (set_id && slist_sys.fchmod(r.temp.fd, r.old.st_mode & 07777) != 0) ||
      slist_sys.fsync(r.temp.fd) != 0 || slist_sys.fstat(r.temp.fd, &now) != 0) {
    return abandon(r);
  }
  // An unnamed file cannot take the place of a name; it gets one of its own
  // for the moment of the exchange (a new list takes the list's name at
  // once).
  const bool unnamed = r.temp.name[0] == '\0';
  const bool named = r.fd < 0 ? place_new(r) : !unnamed || temp_name(r.temp, r.dir_fd, r.base);
  if (!named && unnamed && errno == EOPNOTSUPP && !r.removals_refused && start_again_named(r)) {
    return finish_in_temp(r, data, size, written, kept);
  }
  if (!named) return rewrite_instead(r, data, size, written);
  if (r.fd >= 0) {
    switch (replace_existing(r, now, identity_of(now, data, size), kept)) {
      case placed::yes:
        break;
      case placed::no:
        return abandon(r);
      case placed::failed:
        return rewrite_instead(r, data, size, written);
    }
  }
  *written = identity_of(now, nullptr, 0);
  // Without this the rename itself may not survive a power failure. An old
  // list left under the temporary name is reported too.
  bool ok = slist_sys.fsync(r.dir_fd) == 0 && !r.old_kept;
  int error = errno;  // why, should ok be false
  // The list's turn goes on with the new file, which is locked already: the
  // hold takes its descriptor over, and closes the old file's. Its data is
  // synced, so a close can lose nothing; otherwise a close may still report
  // a write error that showed only now.
  if (r.temp.locked && hold_moves_to(r.temp.fd, now, r.fd >= 0 ? &r.old : nullptr)) {
    if (r.fd_held) r.fd = -1;  // closed as the hold moved
  } else if (slist_sys.close(r.temp.fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  r.temp.fd = -1;
  close_if_open(r.dir_fd);  // the directory's lock goes with it, now that no own name is left
  release_file(r);
  release_signals(r.signals);
  errno = error;
  return ok;
}

// Whether the save is to read `name` back, as a regular file that a load
// read: a pipe must never be opened for reading, or the save would be its
// own reader. What the open then finds is looked at all the same.
bool loaded_regular_file(const char* name, const file_identity* expected) {
  struct stat st {};
  return expected != nullptr && expected->exists && expected->regular &&
         slist_sys.fstatat(AT_FDCWD, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

replacement_start replacement_begin(file_replacement& r, const char* name,
                                    const file_identity* expected, size_t size) {
  r.name = name;
  r.size = size;
  r.expected = expected;
  r.in_place = false;
  r.through_link = false;
  r.old_kept = false;
  r.removals_refused = false;
  r.created = false;
  r.created_locked = false;
  r.part_written = false;
  r.undo_failed = false;
  r.dir_fd = -1;
  r.temp.fd = -1;
  r.temp.locked = false;
  r.temp.holds_directory = false;
  r.temp.name[0] = '\0';
  r.signals.held = false;
  // A list this process holds for writing is saved through the hold's
  // descriptor: the hold opened it, and found it still at the name once
  // locked.
  r.fd = held_writer(name, &r.through_link);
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

bool replacement_finish(file_replacement& r, const void* data, size_t size, file_identity* written,
                        char (&kept)[NAME_MAX + 1]) {
  if (r.created) return finish_created(r, data, size, written);
  return r.in_place ? finish_in_place(r, data, size, written)
                    : finish_in_temp(r, data, size, written, kept);
}

}  // namespace slist_detail
