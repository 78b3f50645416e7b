#include "testing/sys_faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <tuple>

#include "slist/sys.h"

namespace {

int g_calls = 0;
int g_fail_at = 0;
int g_fail_errno = 0;
int g_die_at = 0;
int g_signal_at = 0;
int g_signal = 0;
int g_renames = 0;
bool g_linked = false;
bool g_no_unnamed_files = false;
sigset_t g_mask_before;
constexpr int kTraceSize = 256;
const char* g_trace[kTraceSize];
constexpr size_t kFds = 4096;
std::bitset<kFds> g_written;  // descriptors that a write went through

template <typename First, typename... Rest>
First first(First value, Rest...) {
  return value;
}

void reset(int fail_at, int error, int die_at, int signal_at = 0, int signal = 0) {
  g_calls = 0;
  g_signal_at = signal_at;
  g_signal = signal;
  g_fail_at = fail_at;
  g_fail_errno = error;
  g_die_at = die_at;
  g_renames = 0;
  g_linked = false;
  g_written.reset();
}

// A string literal as a template argument, to name each wrapper's call.
template <size_t N>
struct call_name {
  char text[N];
  constexpr call_name(const char (&s)[N]) {
    std::copy_n(s, N, text);
  }  // NOLINT: implicit on purpose
};

// One wrapper per member of slist_sys_calls, made from the member's own type.
template <call_name name, auto member>
struct wrapper;

template <call_name name, typename R, typename... Args, R (*slist_sys_calls::*member)(Args...)>
struct wrapper<name, member> {
  static R invoke(Args... args) {
    ++g_calls;
    const char* traced = name.text;
    // Closing a descriptor that nothing was written through cannot lose
    // data; the trace tells those closes apart.
    if constexpr (std::string_view(name.text) == "write" ||
                  std::string_view(name.text) == "pwrite") {
      g_written.set(static_cast<size_t>(first(args...)) % kFds);
    } else if constexpr (std::string_view(name.text) == "close") {
      size_t fd = static_cast<size_t>(first(args...)) % kFds;
      if (!g_written.test(fd)) traced = kCloseUnwritten;
      g_written.reset(fd);
    }
    if (g_calls <= kTraceSize) g_trace[g_calls - 1] = traced;
    if (g_calls == g_die_at) _exit(kDiedAtCall);
    if (g_calls == g_signal_at) raise(g_signal);
    if (g_calls == g_fail_at) {
      // Linux frees the descriptor whatever close(2) reports, and with it
      // any lock it held.
      if constexpr (std::string_view(name.text) == "close") (void)(slist_sys_real.*member)(args...);
      errno = g_fail_errno;
      return static_cast<R>(-1);
    }
    if constexpr (std::string_view(name.text) == "openat") {
      if (g_no_unnamed_files && (std::get<2>(std::tuple{args...}) & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
      }
    }
    R result = (slist_sys_real.*member)(args...);
    if (std::strcmp(name.text, "renameat2") == 0 && result == 0) ++g_renames;
    if (std::strcmp(name.text, "linkat") == 0 && result == 0) g_linked = true;
    return result;
  }
};

}  // namespace

#define WRAP(call) .call = wrapper<#call, &slist_sys_calls::call>::invoke

SysFaults::SysFaults() {
  reset(0, 0, 0);
  sigprocmask(SIG_SETMASK, nullptr, &g_mask_before);
  slist_sys = {
      WRAP(openat),   WRAP(read),         WRAP(write),        WRAP(fstat),        WRAP(fstatat),
      WRAP(set_fl),   WRAP(fsync),        WRAP(close),        WRAP(readlink),     WRAP(fchown),
      WRAP(fchmod),   WRAP(flistxattr),   WRAP(fgetxattr),    WRAP(fsetxattr),    WRAP(ftruncate),
      WRAP(linkat),   WRAP(renameat2),    WRAP(unlinkat),     WRAP(sigprocmask),  WRAP(time),
      WRAP(pread),    WRAP(pwrite),       WRAP(flock),        WRAP(dup),          WRAP(monotonic),
      WRAP(sleep),    WRAP(get_flags),    WRAP(set_flags),    WRAP(fremovexattr), WRAP(readlinkat),
      WRAP(getdents), WRAP(get_fd_flags), WRAP(set_fd_flags), WRAP(geteuid),
  };
}

#undef WRAP

SysFaults::~SysFaults() {
  slist_sys = slist_sys_real;
  // A save whose restoring of the signal mask was made to fail leaves
  // signals blocked, which no real call does.
  sigprocmask(SIG_SETMASK, &g_mask_before, nullptr);
  g_no_unnamed_files = false;
}

void SysFaults::fail_call(int n, int error) { reset(n, error, 0); }
void SysFaults::die_at_call(int n) { reset(0, 0, n); }
void SysFaults::signal_at_call(int n, int signal) { reset(0, 0, 0, n, signal); }
void SysFaults::refuse_unnamed_files() { g_no_unnamed_files = true; }
int SysFaults::calls() const { return g_calls; }
int SysFaults::renames() const { return g_renames; }
bool SysFaults::linked() const { return g_linked; }

std::vector<std::string> SysFaults::trace() const {
  return {g_trace, g_trace + std::min(g_calls, kTraceSize)};
}
