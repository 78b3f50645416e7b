// Unnamed and named temporary files, and the leftovers of killed saves.
#include "slist/temp_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "slist/fd_path.h"
#include "slist/file_identity.h"
#include "slist/sys.h"

namespace slist_detail {

namespace {

// How many new names to try before giving up; a clash only happens with a
// leftover of a run that crashed, or on purpose.
constexpr int kNameAttempts = 100;

// How often the own name may turn out to be taken by a leftover, removed,
// and taken again by someone else, before a new name is used instead.
constexpr int kOwnNameAttempts = 3;

// "." + NAME + "." + eight hex digits + ".tmp" (or NAME + "." + eight hex
// digits + ".kept") must fit in NAME_MAX.
constexpr size_t kLongestTarget = NAME_MAX - 14;

// A starting point for the new names to try. They only have to be new, and
// O_EXCL or linkat makes sure of that, so the clock and the stack address
// (random under ASLR) are variety enough.
uint32_t name_token() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint32_t>(now.tv_nsec) ^
         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&now) >> 4);
}

enum class name_kind { own, fresh, kept };

void make_name(char (&out)[NAME_MAX + 1], name_kind kind, const char* target, uint32_t token) {
  char* at = out;
  if (kind != name_kind::kept) *at++ = '.';
  size_t target_len = strnlen(target, kLongestTarget);
  std::memcpy(at, target, target_len);
  at += target_len;
  if (kind != name_kind::own) {
    *at++ = '.';
    constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) *at++ = kHex[(token >> shift) & 0xFu];
  }
  const char* suffix = kind == name_kind::kept ? ".kept" : ".tmp";
  std::memcpy(at, suffix, std::strlen(suffix) + 1);
}

// Tries new names until `attempt` takes one or fails for another reason
// than the name being in use.
template <typename Attempt>
bool take_new_name(char (&name)[NAME_MAX + 1], name_kind kind, const char* target,
                   Attempt attempt) {
  uint32_t token = name_token();
  for (int i = 0; i < kNameAttempts; ++i) {
    make_name(name, kind, target, token + static_cast<uint32_t>(i));
    if (attempt()) return true;
    if (errno != EEXIST) break;
  }
  name[0] = '\0';
  return false;
}

enum class leads { yes, no, unknown };

// Whether `name` in dir_fd leads to the file open as fd.
leads name_leads_to(int dir_fd, const char* name, int fd) {
  struct stat named {};
  struct stat opened {};
  if (slist_sys.fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? leads::no : leads::unknown;
  }
  if (slist_sys.fstat(fd, &opened) != 0) return leads::unknown;
  return same_file(named, opened) ? leads::yes : leads::no;
}

// Removes the file under the own temporary name `name` if no save holds it:
// a killed save's leftover. Anything but a regular file is never a save's,
// and is left alone. True when the name is free now.
bool clear_leftover(int dir_fd, const char* name) {
  struct stat st {};
  if (slist_sys.fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  int fd =
      slist_sys.openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT;
  // Locked, and found under the name once locked: nobody can be saving
  // through it, and it is the file this process is about to remove.
  bool cleared = slist_sys.flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                 name_leads_to(dir_fd, name, fd) == leads::yes &&
                 slist_sys.unlinkat(dir_fd, name, 0) == 0;
  (void)slist_sys.close(fd);  // only read through
  return cleared;
}

enum class own_name { taken, busy, failed };

// Creates the temporary file under the own name. It has that name before it
// is locked, so another save may take it for a leftover and remove it in
// between: it is this save's only if the name still leads to it once locked.
own_name create_under_own_name(temp_file& t, int dir_fd, const char* target, mode_t mode) {
  make_name(t.name, name_kind::own, target, 0);
  for (int i = 0; i < kOwnNameAttempts; ++i) {
    t.fd = slist_sys.openat(dir_fd, t.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (t.fd < 0) {
      if (errno != EEXIST) return t.name[0] = '\0', own_name::failed;
      if (!clear_leftover(dir_fd, t.name)) break;
      continue;
    }
    if (slist_sys.flock(t.fd, LOCK_EX | LOCK_NB) == 0) {
      switch (name_leads_to(dir_fd, t.name, t.fd)) {
        case leads::yes:
          t.locked = true;
          return own_name::taken;
        case leads::no:
          break;
        case leads::unknown:
          // Whatever the name holds now may be another save's: it stays,
          // and once this file is closed, a later save clears it if it
          // was this one.
          (void)slist_sys.close(t.fd);
          t.fd = -1;
          t.name[0] = '\0';
          return own_name::failed;
      }
    } else if (errno != EWOULDBLOCK) {
      // No locks here: the name may not be kept without one.
      (void)slist_sys.unlinkat(dir_fd, t.name, 0);
      (void)slist_sys.close(t.fd);
      break;
    }
    (void)slist_sys.close(t.fd);  // nothing written yet
  }
  t.fd = -1;
  t.name[0] = '\0';
  return own_name::busy;
}

// Names the unnamed temporary file with the own name.
own_name link_under_own_name(temp_file& t, int dir_fd, const char* target) {
  make_name(t.name, name_kind::own, target, 0);
  for (int i = 0; i < kOwnNameAttempts; ++i) {
    if (temp_link(t, dir_fd, t.name)) return own_name::taken;
    if (errno != EEXIST) break;
    if (!clear_leftover(dir_fd, t.name)) return t.name[0] = '\0', own_name::busy;
  }
  t.name[0] = '\0';
  return errno == EEXIST ? own_name::busy : own_name::failed;
}

}  // namespace

bool temp_create(temp_file& t, int dir_fd, const char* target, mode_t mode,
                 bool may_take_own_name) {
  t.name[0] = '\0';
  t.locked = false;
  t.may_take_own_name = may_take_own_name;
  t.fd = slist_sys.openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (t.fd < 0) {
    // How a file system without unnamed files, or an older kernel, says so.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    const own_name own =
        may_take_own_name ? create_under_own_name(t, dir_fd, target, mode) : own_name::busy;
    if (own == own_name::taken) return true;
    if (own == own_name::failed) return false;
    if (!take_new_name(t.name, name_kind::fresh, target, [&] {
          t.fd = slist_sys.openat(dir_fd, t.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
          return t.fd >= 0;
        })) {
      return false;
    }
  }
  // Locked before it has a name, or at once after: a process that opens
  // the list once this file has taken its place waits for this save.
  t.locked = slist_sys.flock(t.fd, LOCK_EX | LOCK_NB) == 0;
  return true;
}

bool temp_link(const temp_file& t, int dir_fd, const char* to) {
  if (slist_sys.linkat(t.fd, "", dir_fd, to, AT_EMPTY_PATH) == 0) return true;
  // Kernels before 6.10 allow AT_EMPTY_PATH only with CAP_DAC_READ_SEARCH;
  // the descriptor's entry in /proc names the same file for anyone.
  if (errno != ENOENT && errno != EPERM) return false;
  return slist_sys.linkat(AT_FDCWD, fd_path_of(t.fd).text, dir_fd, to, AT_SYMLINK_FOLLOW) == 0;
}

bool temp_name(temp_file& t, int dir_fd, const char* target) {
  const own_name own =
      t.locked && t.may_take_own_name ? link_under_own_name(t, dir_fd, target) : own_name::busy;
  if (own != own_name::busy) return own == own_name::taken;
  return take_new_name(t.name, name_kind::fresh, target,
                       [&] { return temp_link(t, dir_fd, t.name); });
}

void temp_discard(temp_file& t, int dir_fd) {
  // There is nothing more to do if either fails.
  if (t.name[0] != '\0') (void)slist_sys.unlinkat(dir_fd, t.name, 0);
  t.name[0] = '\0';
  if (t.fd >= 0) (void)slist_sys.close(t.fd);
  t.fd = -1;
}

bool keep_stray(int dir_fd, const char* from, const char* target, char (&kept)[NAME_MAX + 1]) {
  // A second name first, then the temporary one goes: whichever call fails,
  // the file keeps a name that no save removes.
  if (take_new_name(kept, name_kind::kept, target,
                    [&] { return slist_sys.linkat(dir_fd, from, dir_fd, kept, 0) == 0; })) {
    (void)slist_sys.unlinkat(dir_fd, from, 0);
    return true;
  }
  std::memcpy(kept, from, std::strlen(from) + 1);
  return false;
}

}  // namespace slist_detail
