#include "testing/sys_faults.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "slist/sys.h"

namespace {

int g_calls = 0;
int g_fail_at = 0;
int g_fail_errno = 0;
int g_die_at = 0;
bool g_renamed = false;
constexpr int kTraceSize = 256;
const char* g_trace[kTraceSize];

void reset(int fail_at, int error, int die_at) {
  g_calls = 0;
  g_fail_at = fail_at;
  g_fail_errno = error;
  g_die_at = die_at;
  g_renamed = false;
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
    if (g_calls <= kTraceSize) g_trace[g_calls - 1] = name.text;
    if (g_calls == g_die_at) _exit(kDiedAtCall);
    if (g_calls == g_fail_at) {
      errno = g_fail_errno;
      return static_cast<R>(-1);
    }
    R result = (slist_sys_real.*member)(args...);
    if (std::strcmp(name.text, "rename") == 0 && result == 0) g_renamed = true;
    return result;
  }
};

}  // namespace

#define WRAP(call) .call = wrapper<#call, &slist_sys_calls::call>::invoke

SysFaults::SysFaults() {
  reset(0, 0, 0);
  slist_sys = {
      WRAP(open),      WRAP(read),   WRAP(write),    WRAP(fsync),  WRAP(close),
      WRAP(faccessat), WRAP(lstat),  WRAP(readlink), WRAP(fchmod), WRAP(fchown),
      WRAP(ftruncate), WRAP(rename), WRAP(unlink),   WRAP(time),
  };
}

#undef WRAP

SysFaults::~SysFaults() { slist_sys = slist_sys_real; }

void SysFaults::fail_call(int n, int error) { reset(n, error, 0); }
void SysFaults::die_at_call(int n) { reset(0, 0, n); }
int SysFaults::calls() const { return g_calls; }
bool SysFaults::renamed() const { return g_renamed; }

std::vector<std::string> SysFaults::trace() const {
  return {g_trace, g_trace + std::min(g_calls, kTraceSize)};
}
