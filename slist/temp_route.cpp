// Putting a temporary file in the list's place: the exchange, its undoing,
// and the name of a new list.
#include "slist/temp_route.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>  // RENAME_EXCHANGE, RENAME_NOREPLACE
#include <cstring>

#include "slist/file_attributes.h"
#include "slist/replacement_steps.h"
#include "slist/sys.h"
#include "slist/whole_io.h"

namespace slist_detail {

namespace {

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

// A damaged list that is to be kept (see slist_replace_damaged): its bytes,
// as the load read them, copied to a file of their own beside it before the
// exchange, so that at no moment of the save, nor after a crash at any of
// them, are they only under a temporary name, which the next save would
// clear. The copy is written and synced before it has its name (unnamed
// until then where the file system allows it, so that a kill leaves
// nothing behind; else under a temporary name), so that no part of one is
// ever taken for the whole; the directory is synced after the exchange. It
// is the list's twin where it can be, else private to this user. False
// with errno where none can be made; the list is then not replaced.
bool write_damaged_copy(const file_replacement& r, bool named, char (&kept)[NAME_MAX + 1]) {
  temp_file copy{};
  if (!create_copy(copy, r.dir_fd, r.base, named)) return false;
  const file_identity& damaged = *r.expected;
  bool ok = write_whole(copy.fd, damaged.contents, damaged.contents_size, -1) &&
            slist_sys.fsync(copy.fd) == 0;
  if (ok) (void)copy_attributes(r.fd, r.old, copy.fd);
  ok = ok && name_copy(copy, r.dir_fd, r.base, kept);
  int error = errno;
  if (slist_sys.close(copy.fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    if (copy.name[0] != '\0') (void)slist_sys.unlinkat(r.dir_fd, copy.name, 0);
    if (kept[0] != '\0') (void)slist_sys.unlinkat(r.dir_fd, kept, 0);
    kept[0] = '\0';
    errno = error;
  }
  return ok;
}

bool keep_damaged_copy(const file_replacement& r, char (&kept)[NAME_MAX + 1]) {
  if (write_damaged_copy(r, false, kept)) return true;
  return errno == EOPNOTSUPP && write_damaged_copy(r, true, kept);
}

// Drops the copy of a damaged list where the save did not replace it after
// all: the list holds those bytes still, or another program's list took its
// place meanwhile, which stands.
void drop_damaged_copy(const file_replacement& r, char (&kept)[NAME_MAX + 1]) {
  if (r.old_fate != old_list::kept_aside || kept[0] == '\0') return;
  const int error = errno;
  if (slist_sys.unlinkat(r.dir_fd, kept, 0) == 0) kept[0] = '\0';
  errno = error;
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
  if (r.old_fate == old_list::kept_aside && !keep_damaged_copy(r, kept)) return placed::no;
  struct stat out {};
  if (slist_sys.renameat2(r.dir_fd, r.temp.name, r.dir_fd, r.base, RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL) return drop_damaged_copy(r, kept), placed::failed;
    if (slist_sys.fstatat(r.dir_fd, r.base, &out, AT_SYMLINK_NOFOLLOW) != 0) {
      return drop_damaged_copy(r, kept), placed::no;
    }
    errno = ESTALE;
    if (!is_the_old_file(r, out)) return drop_damaged_copy(r, kept), placed::no;
    if (slist_sys.renameat2(r.dir_fd, r.temp.name, r.dir_fd, r.base, 0) != 0) {
      return drop_damaged_copy(r, kept), placed::failed;
    }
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
  drop_damaged_copy(r, kept);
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

// An unnamed temporary file that cannot be given a name here: it is
// replaced by a named one, made as the first was, for the contents to be
// written again.
bool start_again_named(file_replacement& r) {
  drop_temp(r);
  if (r.route == save_route::temp_as_new) return make_temp(r, 0666, temp_naming::named);
  return make_temp(r, 0600, temp_naming::named) && copy_attributes(r.fd, r.old, r.temp.fd);
}

}  // namespace

// Makes the temporary file, holding signals off while it exists.
bool make_temp(file_replacement& r, mode_t mode, temp_naming naming) {
  hold_signals(r.signals);
  if (temp_create(r.temp, r.dir_fd, r.base, mode, naming)) return true;
  int error = errno;
  release_signals(r.signals);
  errno = error;
  return false;
}

temp_result finish_in_temp(file_replacement& r, const void* data, size_t size,
                           file_identity* written, char (&kept)[NAME_MAX + 1]) {
  struct stat now {};
  // A write by a process that may not keep set-ID bits (any but root)
  // clears those that copy_attributes gave the file: they are given again
  // once the contents are in.
  const bool replacing = r.route == save_route::temp_over_old;
  const bool set_id = replacing && (r.old.st_mode & (S_ISUID | S_ISGID)) != 0;
  if (!write_whole(r.temp.fd, data, size, -1) ||
      (set_id && slist_sys.fchmod(r.temp.fd, r.old.st_mode & 07777) != 0) ||
      slist_sys.fsync(r.temp.fd) != 0 || slist_sys.fstat(r.temp.fd, &now) != 0) {
    return abandon(r), temp_result::failed;
  }
  // An unnamed file cannot take the place of a name; it gets one of its own
  // for the moment of the exchange (a new list takes the list's name at
  // once).
  const bool unnamed = r.temp.name[0] == '\0';
  const bool named = !replacing ? place_new(r) : !unnamed || temp_name(r.temp, r.dir_fd, r.base);
  if (!named && unnamed && errno == EOPNOTSUPP && !r.removals_refused && start_again_named(r)) {
    return finish_in_temp(r, data, size, written, kept);
  }
  if (!named) return temp_result::refused;
  if (replacing) {
    switch (replace_existing(r, now, identity_of(now, data, size), kept)) {
      case placed::yes:
        break;
      case placed::no:
        return abandon(r), temp_result::failed;
      case placed::failed:
        return temp_result::refused;
    }
  }
  *written = identity_of(now, nullptr, 0);
  // Without this the rename itself may not survive a power failure. An old
  // list left under the temporary name is reported too.
  const bool ok = slist_sys.fsync(r.dir_fd) == 0 && !r.old_kept;
  const int error = errno;  // why, should ok be false
  // The new list, locked already, is handed on open: the list's turn goes
  // on with it.
  r.placed = {.fd = r.temp.fd, .locked = r.temp.locked, .status = now, .replaced_old = replacing};
  r.temp.fd = -1;
  close_if_open(r.dir_fd);  // the directory's lock goes with it, now that no own name is left
  release_file(r);
  release_signals(r.signals);
  errno = error;
  return ok ? temp_result::saved : temp_result::failed;
}

}  // namespace slist_detail
