// Taking turns on a list: an exclusive or shared flock(2) on the list file,
// the lock that flock(1) takes, held from before a load until after the
// save. The save replaces the file, so a lock is only good while the name
// still leads to the locked file: a process that gets one looks again, and
// locks the new file if the list was replaced meanwhile. A save that
// replaces a held list locks the new file before it takes the list's place,
// so the next process's turn starts only when this one is done.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <ctime>

#include <slist/slist.h>

#include "slist/list_hold.h"
#include "slist/list_state.h"
#include "slist/sys.h"

using slist_detail::file_identity;
using slist_detail::g_state;
using slist_detail::held_list;
using slist_detail::identity_of;
using slist_detail::keep_name;
using slist_detail::same_file;

namespace {

constexpr int kBadName = -1;
constexpr int kCannotHold = 32;

// How often a name may turn out to lead to another file once its file is
// locked, before the hold gives up: each time another process replaced the
// list between this process's open and its lock.
constexpr int kMaxReplacements = 1000;

// Waiting polls: flock(2) itself cannot be given a time limit without a
// signal handler, which a library must not install. The pauses grow from
// 1 ms, so that a short turn is noticed at once and a long one costs little.
constexpr long kFirstPauseNs = 1'000'000;
constexpr long kLongestPauseNs = 32'000'000;
constexpr long kNsPerMs = 1'000'000;
constexpr long kNsPerS = 1'000'000'000;

long long nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * kNsPerS + t.tv_nsec;
}

// How long a hold may still wait. The clock is read only once a wait
// begins, so that a list nobody else holds costs no more than its lock.
struct wait_limit {
  int wait_ms;  // negative: no limit
  bool started;
  long long deadline;  // monotonic nanoseconds, once started
};

// How long to sleep before looking again, at most `pause`; 0 once the time
// is up (EWOULDBLOCK), -1 if the clock cannot be read.
long long next_pause(wait_limit& w, long long pause) {
  if (w.wait_ms < 0) return pause;
  if (w.wait_ms == 0) return errno = EWOULDBLOCK, 0;
  timespec now{};
  if (slist_sys.monotonic(&now) != 0) return -1;
  if (!w.started) {
    w.started = true;
    w.deadline = nanoseconds(now) + static_cast<long long>(w.wait_ms) * kNsPerMs;
  }
  long long left = w.deadline - nanoseconds(now);
  if (left <= 0) return errno = EWOULDBLOCK, 0;
  return left < pause ? left : pause;
}

// Locks fd, waiting while another process holds the lock, as long as `w`
// allows. EWOULDBLOCK when the time ran out.
bool lock_by(int fd, int operation, wait_limit& w) {
  long long pause = kFirstPauseNs;
  for (;;) {
    if (slist_sys.flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    long long span = next_pause(w, pause);
    if (span <= 0) return false;
    const timespec wait{static_cast<time_t>(span / kNsPerS), static_cast<long>(span % kNsPerS)};
    (void)slist_sys.sleep(&wait);  // woken early by a signal: look again
    if (pause < kLongestPauseNs) pause *= 2;
  }
}

void close_held() {
  if (g_state.held.locked) (void)slist_sys.close(g_state.held.fd);  // only read through
  g_state.held.locked = false;
}

// Holding a name that leads to nothing lockable: no file yet, a pipe or a
// device (held open, this process would become its own reader), or a file
// system without locks.
int hold_nothing(const char* name, bool shared) {
  g_state.held = held_list{};
  g_state.held.active = true;
  g_state.held.shared = shared;
  g_state.held.name_is_held = keep_name(name);
  return 0;
}

enum class attempt { held, replaced, failed };

// Opens and locks what `name` leads to now, and checks that it still does.
attempt lock_once(const char* name, int operation, wait_limit& w) {
  int fd = slist_sys.openat(AT_FDCWD, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno != ENOENT) return attempt::failed;
    (void)hold_nothing(name, operation == LOCK_SH);
    return attempt::held;
  }
  struct stat locked {};
  struct stat named {};
  bool ok = lock_by(fd, operation, w);
  if (!ok && (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)) {
    (void)slist_sys.close(fd);
    (void)hold_nothing(name, operation == LOCK_SH);
    return attempt::held;
  }
  // The lock was taken on what the name led to at the open; only if it
  // still leads there is the list held.
  ok = ok && slist_sys.fstat(fd, &locked) == 0;
  if (ok && !S_ISREG(locked.st_mode)) {
    (void)slist_sys.close(fd);
    (void)hold_nothing(name, operation == LOCK_SH);
    return attempt::held;
  }
  ok = ok && slist_sys.fstatat(AT_FDCWD, name, &named, 0) == 0;
  if (!ok) {
    int error = errno;
    (void)slist_sys.close(fd);
    errno = error;
    // Removed while this process waited: look again, and find no file.
    return error == ENOENT ? attempt::replaced : attempt::failed;
  }
  if (!same_file(locked, named)) {
    (void)slist_sys.close(fd);
    return attempt::replaced;
  }
  g_state.held = held_list{.active = true,
                           .shared = operation == LOCK_SH,
                           .name_is_held = false,
                           .locked = true,
                           .readable = true,
                           .fd = fd,
                           .file = identity_of(locked)};
  g_state.held.name_is_held = keep_name(name);
  return attempt::held;
}

}  // namespace

namespace slist_detail {

int held_reader(const char* name) {
  const held_list& h = g_state.held;
  return h.active && h.locked && h.readable && h.name_is_held && is_kept_name(name) ? h.fd : -1;
}

bool holds(const struct stat& st) {
  const held_list& h = g_state.held;
  return h.active && !h.shared && h.locked && st.st_dev == h.file.device &&
         st.st_ino == h.file.inode;
}

void hold_moves_to(int fd, const struct stat& st, const struct stat* replaced) {
  held_list& h = g_state.held;
  if (!h.active || h.shared) return;
  // A hold of another file stays where it is; a hold of no file (the list
  // did not exist) takes the list the save created.
  if (replaced != nullptr ? !holds(*replaced) : h.locked) return;
  int copy = slist_sys.dup(fd);
  close_held();
  if (copy < 0) return;  // the save is done; only a later save in this hold goes unguarded
  h.fd = copy;
  h.locked = true;
  h.readable = false;  // the new file was opened for writing
  h.file = identity_of(st);
}

}  // namespace slist_detail

int slist_hold(const char* name, int shared, int wait_ms) {
  if (name == nullptr || name[0] == '\0') return kBadName;
  slist_release();
  const int operation = shared != 0 ? LOCK_SH : LOCK_EX;
  wait_limit w{wait_ms, false, 0};
  for (int tries = 0; tries < kMaxReplacements; ++tries) {
    switch (lock_once(name, operation, w)) {
      case attempt::held:
        return 0;
      case attempt::failed:
        return kCannotHold;
      case attempt::replaced:
        break;
    }
  }
  errno = EWOULDBLOCK;
  return kCannotHold;
}

void slist_release(void) {
  close_held();
  g_state.held = held_list{};
}

const char* slist_kept_file(void) { return g_state.kept[0] != '\0' ? g_state.kept : nullptr; }
