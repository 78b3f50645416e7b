#include "testing/sys_faults.h"

#include <unistd.h>

#include <cerrno>
#include <type_traits>

#include "slist/sys.h"

namespace {

int g_calls = 0;
int g_fail_at = 0;
int g_fail_errno = 0;
int g_die_at = 0;
bool g_renamed = false;

void reset(int fail_at, int error, int die_at) {
  g_calls = 0;
  g_fail_at = fail_at;
  g_fail_errno = error;
  g_die_at = die_at;
  g_renamed = false;
}

// One wrapper per member of slist_sys_calls, made from the member's own type.
template <auto member>
struct wrapper;

template <typename R, typename... Args, R (*slist_sys_calls::*member)(Args...)>
struct wrapper<member> {
  static R call(Args... args) {
    ++g_calls;
    if (g_calls == g_die_at) _exit(kDiedAtCall);
    if (g_calls == g_fail_at) {
      errno = g_fail_errno;
      return static_cast<R>(-1);
    }
    R result = (slist_sys_real.*member)(args...);
    if constexpr (std::is_same_v<decltype(member), decltype(&slist_sys_calls::rename)>) {
      if (member == &slist_sys_calls::rename && result == 0) g_renamed = true;
    }
    return result;
  }
};

}  // namespace

SysFaults::SysFaults() {
  reset(0, 0, 0);
  slist_sys = {
      .open = wrapper<&slist_sys_calls::open>::call,
      .read = wrapper<&slist_sys_calls::read>::call,
      .write = wrapper<&slist_sys_calls::write>::call,
      .fsync = wrapper<&slist_sys_calls::fsync>::call,
      .close = wrapper<&slist_sys_calls::close>::call,
      .fstat = wrapper<&slist_sys_calls::fstat>::call,
      .lstat = wrapper<&slist_sys_calls::lstat>::call,
      .readlink = wrapper<&slist_sys_calls::readlink>::call,
      .fchmod = wrapper<&slist_sys_calls::fchmod>::call,
      .fchown = wrapper<&slist_sys_calls::fchown>::call,
      .ftruncate = wrapper<&slist_sys_calls::ftruncate>::call,
      .rename = wrapper<&slist_sys_calls::rename>::call,
      .unlink = wrapper<&slist_sys_calls::unlink>::call,
  };
}

SysFaults::~SysFaults() { slist_sys = slist_sys_real; }

void SysFaults::fail_call(int n, int error) { reset(n, error, 0); }
void SysFaults::die_at_call(int n) { reset(0, 0, n); }
int SysFaults::calls() const { return g_calls; }
bool SysFaults::renamed() const { return g_renamed; }
