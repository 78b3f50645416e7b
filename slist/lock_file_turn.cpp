/*
 * Takes a list's turn by trying its lock file at once, then looking for a lock the caller handed
 * down, and only then waiting. take_turn opens the file, lock_or_join picks the outcome, and
 * g_state.turn records it. A true result may leave g_state.turn unchanged, where no lock file can
 * be made or locked.
 */
#include "slist/lock_file_turn.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "slist/hold_steps.h"
#include "slist/inherited_lock.h"
#include "slist/list_lock_file.h"
#include "slist/list_state.h"
#include "slist/sys.h"
#include "slist/whole_io.h"

namespace slist_detail {

locked_by lock_or_join(int fd, int operation, bool may_join, wait_limit& w, bool* waited) {
  *waited = false;
  if (slist_sys.flock(fd, operation | LOCK_NB) == 0) return locked_by::this_process;
  if (errno != EWOULDBLOCK && errno != EINTR) return locked_by::nobody;
  struct stat st {};
  // EINTR skips this and goes on to the wait. errno is tested before fstat, which may overwrite
  // it.
  if (may_join && errno == EWOULDBLOCK && slist_sys.fstat(fd, &st) == 0) {
    switch (find_inherited_lock(st)) {
      case inherited_lock::exclusive:
        return locked_by::caller;
      case inherited_lock::shared:
        if (operation == LOCK_SH) return locked_by::caller;
        errno = EDEADLK;
        return locked_by::nobody;
      case inherited_lock::none:
        break;
    }
  }
  return lock_within(fd, operation, w, waited) ? locked_by::this_process : locked_by::nobody;
}

bool take_turn(const char* name, int operation, bool beside_name, wait_limit& w) {
  int fd = -1;
  struct stat st {};
  // From here beside_name tells which file was opened, so a failed first try is recorded as false.
  beside_name = beside_name && open_lock_file_beside(name, &fd, &st);
  if (!beside_name) {
    switch (open_lock_file(name, &fd, &st)) {
      case lock_file_found::open:
        break;
      case lock_file_found::cannot_be_made:
        return true;
      case lock_file_found::error:
        return false;
    }
  }
  fd = above_standard_streams(fd);
  if (fd < 0) return false;
  bool waited = false;
  switch (lock_or_join(fd, operation, true, w, &waited)) {
    case locked_by::this_process:
      g_state.turn = {.locked = true,
                      .joined = false,
                      .beside_name = beside_name,
                      .fd = fd,
                      .device = st.st_dev,
                      .inode = st.st_ino};
      return true;
    case locked_by::caller:
      // An flock belongs to its open file description, so closing this separately opened
      // descriptor leaves the caller's lock in force; device and inode still identify the file.
      close_keeping_errno(fd);
      g_state.turn = {.locked = false,
                      .joined = true,
                      .beside_name = beside_name,
                      .fd = -1,
                      .device = st.st_dev,
                      .inode = st.st_ino};
      return true;
    case locked_by::nobody:
      break;
  }
  close_keeping_errno(fd);
  return has_no_locks(errno);
}

}  // namespace slist_detail
