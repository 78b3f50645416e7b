// Waiting for an flock(2) lock, a bounded time.
#include "slist/file_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <ctime>

#include "slist/sys.h"

namespace slist_detail {

namespace {

constexpr long kFirstPauseNs = 1'000'000;
constexpr long kLongestPauseNs = 32'000'000;
constexpr long kNsPerMs = 1'000'000;
constexpr long kNsPerS = 1'000'000'000;

long long nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * kNsPerS + t.tv_nsec;
}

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

}  // namespace

bool lock_within(int fd, int operation, wait_limit& w, bool* waited) {
  long long pause = kFirstPauseNs;
  bool ignored = false;
  if (waited == nullptr) waited = &ignored;
  for (*waited = false;; *waited = true) {
    if (slist_sys.flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    long long span = next_pause(w, pause);
    if (span <= 0) return false;
    const timespec wait{static_cast<time_t>(span / kNsPerS), static_cast<long>(span % kNsPerS)};
    (void)slist_sys.sleep(&wait);  // woken early by a signal: look again
    if (pause < kLongestPauseNs) pause *= 2;
  }
}

}  // namespace slist_detail
