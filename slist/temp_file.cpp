// Unnamed and named temporary files.
#include "slist/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "slist/fd_path.h"
#include "slist/sys.h"

namespace slist_detail {

namespace {

// How many names to try before giving up; a clash only happens with a
// leftover of a run that crashed, or on purpose.
constexpr int kNameAttempts = 100;

constexpr char kSuffix[] = ".tmp";
// "." + NAME + "." + eight hex digits + ".tmp" must fit in NAME_MAX.
constexpr size_t kLongestTarget = NAME_MAX - (1 + 1 + 8 + sizeof kSuffix - 1);

// A starting point for the names to try. They only have to be new, and
// O_EXCL or linkat makes sure of that, so the clock and the stack address
// (random under ASLR) are variety enough.
uint32_t name_token() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint32_t>(now.tv_nsec) ^
         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&now) >> 4);
}

void make_name(char (&out)[NAME_MAX + 1], const char* target, uint32_t token) {
  size_t target_len = strnlen(target, kLongestTarget);
  char* at = out;
  *at++ = '.';
  std::memcpy(at, target, target_len);
  at += target_len;
  *at++ = '.';
  constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) *at++ = kHex[(token >> shift) & 0xFu];
  std::memcpy(at, kSuffix, sizeof kSuffix);
}

// Tries new names until `attempt` takes one or fails for another reason
// than the name being in use.
template <typename Attempt>
bool take_new_name(temp_file& t, const char* target, Attempt attempt) {
  uint32_t token = name_token();
  for (int i = 0; i < kNameAttempts; ++i) {
    make_name(t.name, target, token + static_cast<uint32_t>(i));
    if (attempt()) return true;
    if (errno != EEXIST) break;
  }
  t.name[0] = '\0';
  return false;
}

}  // namespace

bool temp_create(temp_file& t, int dir_fd, const char* target, mode_t mode) {
  t.name[0] = '\0';
  t.fd = slist_sys.openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (t.fd >= 0) return true;
  // How a file system without unnamed files, or an older kernel, says so.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  return take_new_name(t, target, [&] {
    t.fd = slist_sys.openat(dir_fd, t.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return t.fd >= 0;
  });
}

bool temp_link(const temp_file& t, int dir_fd, const char* to) {
  if (slist_sys.linkat(t.fd, "", dir_fd, to, AT_EMPTY_PATH) == 0) return true;
  // Kernels before 6.10 allow AT_EMPTY_PATH only with CAP_DAC_READ_SEARCH;
  // the descriptor's entry in /proc names the same file for anyone.
  if (errno != ENOENT && errno != EPERM) return false;
  return slist_sys.linkat(AT_FDCWD, fd_path_of(t.fd).text, dir_fd, to, AT_SYMLINK_FOLLOW) == 0;
}

bool temp_name(temp_file& t, int dir_fd, const char* target) {
  return take_new_name(t, target, [&] { return temp_link(t, dir_fd, t.name); });
}

void temp_discard(temp_file& t, int dir_fd) {
  // There is nothing more to do if either fails.
  if (t.name[0] != '\0') (void)slist_sys.unlinkat(dir_fd, t.name, 0);
  t.name[0] = '\0';
  if (t.fd >= 0) (void)slist_sys.close(t.fd);
  t.fd = -1;
}

}  // namespace slist_detail
