// Unnamed and named temporary files, and the leftovers of killed saves.
#include "slist/temp_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>  // RENAME_NOREPLACE
#include <cstring>
#include <ctime>

#include "slist/directory_entries.h"
#include "slist/fd_path.h"
#include "slist/file_lock.h"
#include "slist/sys.h"

namespace slist_detail {

namespace {

// How many new names to try before giving up; a clash only happens with a
// leftover of a run that crashed, or on purpose.
constexpr int kNameAttempts = 100;

// "." + NAME + "." + eight hex digits + ".tmp" (or NAME + "." + eight hex
// digits + ".kept") must fit in NAME_MAX.
constexpr size_t kLongestTarget = NAME_MAX - 14;
constexpr size_t kLongestDamaged = NAME_MAX - 17;  // "NAME.XXXXXXXX.damaged"

// A starting point for the new names to try. They only have to be new, and
// O_EXCL or linkat makes sure of that, so the clock and the stack address
// (random under ASLR) are variety enough; a clock that cannot be read
// leaves the address alone.
uint32_t name_token() {
  timespec now{};
  (void)slist_sys.monotonic(&now);
  return static_cast<uint32_t>(now.tv_nsec) ^
         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&now) >> 4);
}

enum class name_kind { own, fresh, kept, damaged };

// Whether `error`, from opening an unnamed file (O_TMPFILE), is how a file
// system without unnamed files, or an older kernel, says so.
bool no_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

void make_name(char (&out)[NAME_MAX + 1], name_kind kind, const char* target, uint32_t token) {
  char* at = out;
  const bool hidden = kind == name_kind::own || kind == name_kind::fresh;
  if (hidden) *at++ = '.';
  const size_t longest = kind == name_kind::damaged ? kLongestDamaged : kLongestTarget;
  size_t target_len = strnlen(target, longest);
  std::memcpy(at, target, target_len);
  at += target_len;
  if (kind != name_kind::own) {
    *at++ = '.';
    constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) *at++ = kHex[(token >> shift) & 0xFu];
  }
  const char* suffix = hidden ? ".tmp" : kind == name_kind::kept ? ".kept" : ".damaged";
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

// Whether `name` is ".TARGET.XXXXXXXX.tmp", a new name made for `target`.
bool is_new_name_of(const char* name, const char* target) {
  const size_t target_len = strnlen(target, kLongestTarget);
  if (name[0] != '.' || std::strncmp(name + 1, target, target_len) != 0) return false;
  const char* rest = name + 1 + target_len;
  if (rest[0] != '.') return false;
  for (int i = 1; i <= 8; ++i) {
    const char c = rest[i];
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return std::strcmp(rest + 9, ".tmp") == 0;
}

// How old a new-named temporary file must be before a save on a file
// system without locks takes it for a killed save's: a live save's exists
// for milliseconds, and the exchange moves the change time of what it puts
// under that name.
constexpr time_t kStaleSeconds = 60;

// On a file system without locks no save can hold the directory, so each
// takes a new name, and one killed around the exchange leaves its file for
// good. A save there clears those that no live save can still be using.
void clear_stale_new_names(int dir_fd, const char* target) {
  const int reading = slist_sys.openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (reading < 0) return;  // they stay until a later save
  const time_t now = slist_sys.time(nullptr);
  (void)for_each_name(reading, [&](const char* name) {
    struct stat st {};
    if (is_new_name_of(name, target) &&
        slist_sys.fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_ctim.tv_sec < now - kStaleSeconds) {
      (void)slist_sys.unlinkat(dir_fd, name, 0);  // or it stays until a later save
    }
    return true;
  });
  (void)slist_sys.close(reading);  // only read through
}

// How long a save waits for another save in the same directory to finish
// with the own name; past that (someone else holds the directory), it takes
// a new name instead.
constexpr int kDirectoryWaitMs = 2000;

// Takes the lock on the directory that lets a save use the own name. Two
// saves of one list (a list replaced by another program gives two runs two
// files to hold) then never exchange and undo at the same time.
bool hold_directory(temp_file& t, int dir_fd, const char* target) {
  if (t.holds_directory) return true;
  wait_limit w = wait_up_to(kDirectoryWaitMs);
  t.holds_directory = lock_within(dir_fd, LOCK_EX, w);
  if (!t.holds_directory && has_no_locks(errno)) clear_stale_new_names(dir_fd, target);
  return t.holds_directory;
}

// With the directory held, whatever is under the own name was left by a
// killed save. Anything but a regular file was never a save's, and stays.
bool clear_leftover(int dir_fd, const char* name) {
  struct stat st {};
  if (slist_sys.fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && slist_sys.unlinkat(dir_fd, name, 0) == 0;
}

enum class own_name { taken, busy, failed };

// Tries `attempt` under the own name, clearing a leftover once.
template <typename Attempt>
own_name take_own_name(temp_file& t, int dir_fd, const char* target, Attempt attempt) {
  if (!hold_directory(t, dir_fd, target)) return own_name::busy;
  make_name(t.name, name_kind::own, target, 0);
  if (attempt()) return own_name::taken;
  if (errno == EEXIST && clear_leftover(dir_fd, t.name) && attempt()) return own_name::taken;
  const bool busy = errno == EEXIST;
  t.name[0] = '\0';
  return busy ? own_name::busy : own_name::failed;
}

}  // namespace

bool temp_create(temp_file& t, int dir_fd, const char* target, mode_t mode, temp_naming naming) {
  t.name[0] = '\0';
  t.locked = false;
  t.holds_directory = false;
  const bool unnamed = naming != temp_naming::named;
  t.fd = unnamed ? slist_sys.openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode) : -1;
  if (t.fd < 0) {
    if (unnamed && !no_unnamed_files(errno)) return false;
    if (naming == temp_naming::unnamed_only) return errno = EOPNOTSUPP, false;
    auto create = [&] {
      t.fd = slist_sys.openat(dir_fd, t.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      return t.fd >= 0;
    };
    const own_name own = take_own_name(t, dir_fd, target, create);
    if (own == own_name::failed) return false;
    if (own == own_name::busy && !take_new_name(t.name, name_kind::fresh, target, create)) {
      return false;
    }
  }
  // Locked before it has a name, or at once after.
  t.locked = slist_sys.flock(t.fd, LOCK_EX | LOCK_NB) == 0;
  return true;
}

bool temp_link(const temp_file& t, int dir_fd, const char* to) {
  if (slist_sys.linkat(t.fd, "", dir_fd, to, AT_EMPTY_PATH) == 0) return true;
  // Kernels before 6.10 allow AT_EMPTY_PATH only with CAP_DAC_READ_SEARCH;
  // the descriptor's entry in /proc names the same file for anyone.
  if (errno != ENOENT && errno != EPERM) return false;
  if (slist_sys.linkat(AT_FDCWD, fd_path_of(t.fd).text, dir_fd, to, AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  // Without /proc, nothing can name the file here.
  if (errno == ENOENT) errno = EOPNOTSUPP;
  return false;
}

bool temp_name(temp_file& t, int dir_fd, const char* target) {
  auto link = [&] { return temp_link(t, dir_fd, t.name); };
  const own_name own = take_own_name(t, dir_fd, target, link);
  if (own != own_name::busy) return own == own_name::taken;
  return take_new_name(t.name, name_kind::fresh, target, link);
}

void temp_discard(temp_file& t, int dir_fd) {
  // There is nothing more to do if either fails.
  if (t.name[0] != '\0') (void)slist_sys.unlinkat(dir_fd, t.name, 0);
  t.name[0] = '\0';
  if (t.fd >= 0) (void)slist_sys.close(t.fd);
  t.fd = -1;
}

bool keep_stray(int dir_fd, const char* from, const char* target, char (&kept)[NAME_MAX + 1],
                kept_file kind) {
  // A second name first, then the temporary one goes: whichever call fails,
  // the file keeps a name that no save removes. Where the file system has
  // no hard links, a rename that never replaces does the same in one step.
  bool linked = false;
  const name_kind named = kind == kept_file::strays ? name_kind::kept : name_kind::damaged;
  if (take_new_name(kept, named, target, [&] {
        linked = slist_sys.linkat(dir_fd, from, dir_fd, kept, 0) == 0;
        if (linked || errno == EEXIST) return linked;
        return slist_sys.renameat2(dir_fd, from, dir_fd, kept, RENAME_NOREPLACE) == 0;
      })) {
    if (linked) (void)slist_sys.unlinkat(dir_fd, from, 0);
    return true;
  }
  std::memcpy(kept, from, std::strlen(from) + 1);
  return false;
}

bool create_copy(temp_file& t, int dir_fd, const char* target, bool named) {
  t.name[0] = '\0';
  t.locked = false;
  t.holds_directory = false;
  t.fd = -1;
  if (!named) {
    t.fd = slist_sys.openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (t.fd >= 0) return true;
    if (no_unnamed_files(errno)) errno = EOPNOTSUPP;
    return false;
  }
  return take_new_name(t.name, name_kind::fresh, target, [&] {
    t.fd = slist_sys.openat(dir_fd, t.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    return t.fd >= 0;
  });
}

bool name_copy(temp_file& t, int dir_fd, const char* target, char (&kept)[NAME_MAX + 1]) {
  if (t.name[0] == '\0') {
    return take_new_name(kept, name_kind::damaged, target,
                         [&] { return temp_link(t, dir_fd, kept); });
  }
  if (!keep_stray(dir_fd, t.name, target, kept, kept_file::damaged)) {
    kept[0] = '\0';
    return false;
  }
  t.name[0] = '\0';
  return true;
}

}  // namespace slist_detail
