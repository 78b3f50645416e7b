// Taking an flock(2) lock with a bounded wait. flock itself cannot be given
// a time limit without a signal handler, which a library must not install,
// so a wait polls, with pauses that grow from 1 ms: a short wait is noticed
// at once, and a long one costs little.
#ifndef SLIST_FILE_LOCK_H_
#define SLIST_FILE_LOCK_H_

#include <cerrno>

namespace slist_detail {

// How long a lock may still be waited for. The clock is read only once a
// wait begins, so that a lock nobody else holds costs nothing more.
struct wait_limit {
  int wait_ms;  // negative: no limit
  bool started;
  long long deadline;  // monotonic nanoseconds, once started
};

inline wait_limit wait_up_to(int wait_ms) { return {wait_ms, false, 0}; }

// Locks fd (LOCK_EX or LOCK_SH), waiting while another holds the lock, as
// long as `w` allows; *waited, where given, says whether it had to. False
// with errno
// EWOULDBLOCK when the time ran out, or what flock gave.
bool lock_within(int fd, int operation, wait_limit& w, bool* waited = nullptr);

// Whether `error`, from flock(2), says that the file system has no locks.
inline bool has_no_locks(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

}  // namespace slist_detail

#endif  // SLIST_FILE_LOCK_H_
