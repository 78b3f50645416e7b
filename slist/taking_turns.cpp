// Taking turns on a list. The turn is an exclusive or shared flock(2) on
// the list's lock file (see list_lock_file.h), which no save replaces, so
// that flock(1) and other programs take turns on the same object; a run
// started within its caller's turn works in that turn (see
// inherited_lock.h). The list file itself is locked too, after the turn,
// so that older runs, which know only that lock, keep taking turns with
// this one. The save replaces the file, so that lock is only good while
// the name still leads to the locked file: a process that gets one looks
// again, and locks the new file if the list was replaced meanwhile. A save
// that replaces a held list locks the new file before it takes the list's
// place.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include <slist/slist.h>

#include "slist/file_identity.h"
#include "slist/file_lock.h"
#include "slist/hold_steps.h"
#include "slist/list_state.h"
#include "slist/lock_file_turn.h"
#include "slist/sys.h"
#include "slist/whole_io.h"

using slist_detail::above_standard_streams;
using slist_detail::close_held;
using slist_detail::close_keeping_errno;
using slist_detail::g_state;
using slist_detail::has_no_locks;
using slist_detail::held_list;
using slist_detail::hold_name;
using slist_detail::hold_nothing;
using slist_detail::lock_or_join;
using slist_detail::locked_by;
using slist_detail::same_file;
using slist_detail::take_turn;
using slist_detail::touch_state;
using slist_detail::wait_limit;
using slist_detail::wait_up_to;

namespace {

// slist_hold_across_exec's answer when there is no hold to hand on.
constexpr int kNothingHeld = -1;

// How often a name may turn out to lead to another file once its file is
// locked, before the hold gives up: each time another process replaced the
// list between this process's open and its lock.
constexpr int kMaxReplacements = 1000;

// Opens what `name` leads to for the hold: for reading and writing where
// the process may write it, so that the load and the save can use the
// locked descriptor itself rather than open the list again.
int open_to_hold(const char* name, int operation, bool* writable) {
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  *writable = operation == LOCK_EX;
  if (*writable) {
    int fd = slist_sys.openat(AT_FDCWD, name, O_RDWR | kFlags, 0);
    if (fd >= 0 || (errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY &&
                    errno != EISDIR)) {
      return fd;
    }
    *writable = false;
  }
  return slist_sys.openat(AT_FDCWD, name, O_RDONLY | kFlags, 0);
}

// What `name` leads to, and whether it does through a symbolic link.
bool look_up(const char* name, struct stat* st, bool* through_link) {
  if (slist_sys.fstatat(AT_FDCWD, name, st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *through_link = S_ISLNK(st->st_mode);
  return !*through_link || slist_sys.fstatat(AT_FDCWD, name, st, 0) == 0;
}

enum class attempt {
  held,
  replaced,
  turn_elsewhere,  // the name is a link: the turn is beside what it leads to
  failed,
};

// Looks up, opens and locks what `name` leads to now, and makes sure that it
// still does. Only a regular file is opened at all: a pipe opened even for
// a moment would take a waiting writer's data, or let it go on to nothing.
attempt lock_once(const char* name, int operation, wait_limit& w) {
  const bool shared = operation == LOCK_SH;
  struct stat named {};
  bool through_link = false;
  const bool found = look_up(name, &named, &through_link);
  if (through_link && g_state.turn.beside_name) return attempt::turn_elsewhere;
  g_state.turn.beside_name = false;
  if (!found) {
    if (errno != ENOENT) return attempt::failed;
    hold_nothing(name, shared, true);
    return attempt::held;
  }
  if (!S_ISREG(named.st_mode)) {
    hold_nothing(name, shared, false);
    return attempt::held;
  }
  // The list itself under the lock file's name (a hard link) would be
  // locked twice by this process, which would then wait for itself.
  if ((g_state.turn.locked || g_state.turn.joined) && named.st_dev == g_state.turn.device &&
      named.st_ino == g_state.turn.inode) {
    errno = EINVAL;
    return attempt::failed;
  }
  bool writable = false;
  const int fd = above_standard_streams(open_to_hold(name, operation, &writable));
  if (fd < 0 && errno == EACCES && (g_state.turn.locked || g_state.turn.joined)) {
    // A list this process may not read cannot be loaded, so nothing is lost
    // by not locking it: the turn holds it, and the load says why it fails.
    hold_nothing(name, shared, false);
    return attempt::held;
  }
  if (fd < 0) return errno == ENOENT ? attempt::replaced : attempt::failed;
  auto give_back = [fd](attempt result) {
    close_keeping_errno(fd);
    return result;
  };
  // The list file's own lock is what the runs within one turn take turns
  // on among themselves, so it is never joined through the turn: only a
  // caller that locked the list itself, as flock(1) on the list does, is
  // joined here, and only by a process that holds the lock file itself,
  // which then keeps the caller's other runs apart.
  bool waited = false;
  if (lock_or_join(fd, operation, g_state.turn.locked, w, &waited) == locked_by::nobody) {
    if (!has_no_locks(errno)) return give_back(attempt::failed);
    (void)give_back(attempt::held);
    hold_nothing(name, shared, false);  // a file system without locks
    return attempt::held;
  }
  // The lock is on what the name led to at the open, which is the file
  // looked up unless it was replaced in between. A run that saved it in the
  // meantime removed it (no link left); a run that had to wait looks again.
  struct stat locked {};
  if (slist_sys.fstat(fd, &locked) != 0) return give_back(attempt::failed);
  if (!same_file(locked, named) || locked.st_nlink == 0) return give_back(attempt::replaced);
  if (waited) {
    if (!look_up(name, &named, &through_link)) {
      // Removed while this process waited: look again, and find no file.
      return give_back(errno == ENOENT ? attempt::replaced : attempt::failed);
    }
    if (!same_file(locked, named)) return give_back(attempt::replaced);
  }
  g_state.held = held_list{.active = true,
                           .shared = shared,
                           .name_is_held = false,
                           .locked = true,
                           .readable = true,
                           .writable = writable,
                           .through_link = through_link,
                           .absent = false,
                           .status_known = true,
                           .fd = fd,
                           .status = locked};
  g_state.held.name_is_held = hold_name(name);
  return attempt::held;
}

// Lets go of the turn a hold that failed had taken, and says why it failed.
int release_failed_hold() {
  int error = errno;
  slist_release();
  errno = error;
  return SLIST_ERROR;
}

}  // namespace

int slist_hold(const char* name, int shared, int wait_ms) {
  if (name == nullptr || name[0] == '\0') return errno = EINVAL, SLIST_BAD_NAME;
  touch_state();
  slist_release();
  const int operation = shared != 0 ? LOCK_SH : LOCK_EX;
  wait_limit w = wait_up_to(wait_ms);
  if (!take_turn(name, operation, true, w)) return SLIST_ERROR;
  for (int tries = 0; tries < kMaxReplacements; ++tries) {
    switch (lock_once(name, operation, w)) {
      case attempt::held:
        return SLIST_OK;
      case attempt::failed:
        return release_failed_hold();
      case attempt::turn_elsewhere:
        slist_release();
        if (!take_turn(name, operation, false, w)) return SLIST_ERROR;
        break;
      case attempt::replaced:
        break;
    }
  }
  errno = EWOULDBLOCK;
  return release_failed_hold();
}

void slist_release(void) {
  close_held();
  g_state.held = held_list{};
  if (g_state.turn.locked) (void)slist_sys.close(g_state.turn.fd);  // only locked through
  g_state.turn = {};
}

int slist_hold_across_exec(void) {
  if (!g_state.held.active) return kNothingHeld;
  // Without a lock file the list's own lock is the whole turn, and the
  // programs started within it would have nothing left to take turns on.
  if (!g_state.turn.locked && !g_state.turn.joined) return errno = ENOLCK, SLIST_ERROR;
  // A turn this process itself works in was handed down to it, and is
  // handed on as it came.
  if (g_state.turn.locked && slist_sys.set_fd_flags(g_state.turn.fd, 0) != 0) return SLIST_ERROR;
  // The programs take turns on the list itself among themselves; this
  // process looks at it afresh if it loads or saves it again.
  close_held();
  g_state.held.readable = false;
  g_state.held.writable = false;
  g_state.held.absent = false;
  g_state.held.status_known = false;
  return 0;
}
