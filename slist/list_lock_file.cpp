// Finding, and making, a list's lock file.
#include "slist/list_lock_file.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "slist/list_location.h"
#include "slist/sys.h"

namespace slist_detail {

namespace {

// As many links as the kernel follows in one name.
constexpr int kMostLinks = 40;

// No open may wait or follow a link: a FIFO under the lock file's name
// opens at once and is refused, and a link planted there leads nowhere.
constexpr int kLockOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The directory a name is followed through: AT_FDCWD, or one of its own.
void close_directory(int& dir_fd) {
  if (dir_fd >= 0) (void)slist_sys.close(dir_fd);  // only looked through
  dir_fd = AT_FDCWD;
}

// Opens `part`, a directory named from `dir_fd`, in its place. Apart, so
// that a plain name (the usual case) needs no PATH_MAX buffer on the stack.
[[gnu::noinline]] bool enter_directory(int& dir_fd, const char* path, const char* slash) {
  const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);  // "/x": "/"
  char part[PATH_MAX];
  if (length >= sizeof part) return errno = ENAMETOOLONG, false;
  std::memcpy(part, path, length);
  part[length] = '\0';
  const int next = slist_sys.openat(dir_fd, part, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (next < 0) return false;
  close_directory(dir_fd);
  dir_fd = next;
  return true;
}

// Moves dir_fd to the directory part of `path` (a name from dir_fd), and
// names its last component in `base`.
bool step_to(int& dir_fd, const char* path, char (&base)[NAME_MAX + 1]) {
  const char* slash = std::strrchr(path, '/');
  const char* last = slash == nullptr ? path : slash + 1;
  const size_t length = std::strlen(last);
  if (length == 0 || length > NAME_MAX) return errno = length == 0 ? EISDIR : ENAMETOOLONG, false;
  if (slash != nullptr && !enter_directory(dir_fd, path, slash)) return false;
  std::memcpy(base, last, length + 1);
  return true;
}

// Follows the symbolic link `base` in dir_fd one step, to what it names.
[[gnu::noinline]] bool follow_link(int& dir_fd, char (&base)[NAME_MAX + 1]) {
  char target[PATH_MAX];
  const ssize_t n = slist_sys.readlinkat(dir_fd, base, target, sizeof target);
  if (n < 0) return false;
  if (static_cast<size_t>(n) >= sizeof target) return errno = ENAMETOOLONG, false;
  target[n] = '\0';
  return step_to(dir_fd, target, base);
}

// Follows `name` through symbolic links to the list file's own entry:
// dir_fd and `base` name it, and *list is its status, or *exists is false
// when there is no file there (yet).
bool find_list_entry(const char* name, int& dir_fd, char (&base)[NAME_MAX + 1], struct stat* list,
                     bool* exists) {
  if (!step_to(dir_fd, name, base)) return false;
  for (int links = 0;; ++links) {
    if (slist_sys.fstatat(dir_fd, base, list, AT_SYMLINK_NOFOLLOW) != 0) {
      *exists = false;
      return errno == ENOENT;
    }
    *exists = true;
    if (!S_ISLNK(list->st_mode)) return S_ISDIR(list->st_mode) ? (errno = EISDIR, false) : true;
    if (links == kMostLinks) return errno = ELOOP, false;
    if (!follow_link(dir_fd, base)) return false;
  }
}

// ".NAME.lock", NAME shortened so that it fits wherever NAME itself does.
void make_lock_name(char (&out)[NAME_MAX + 1], const char* base) {
  constexpr char kSuffix[] = ".lock";
  const size_t length = strnlen(base, NAME_MAX - sizeof kSuffix);
  out[0] = '.';
  std::memcpy(out + 1, base, length);
  std::memcpy(out + 1 + length, kSuffix, sizeof kSuffix);
}

// Opens the lock file `lock` in dir_fd, making it where there is none: no
// more readable than the list, so that a turn is for those who may read it.
lock_file_found open_or_make(int dir_fd, const char* lock, const struct stat* list, int* fd) {
  for (int tries = 0; tries < 2; ++tries) {
    *fd = slist_sys.openat(dir_fd, lock, kLockOpen, 0);
    if (*fd >= 0) return lock_file_found::open;
    // A lock file this process may not open is as good as none to it.
    if (refused(errno)) return lock_file_found::cannot_be_made;
    if (errno != ENOENT) return lock_file_found::error;
    *fd = slist_sys.openat(dir_fd, lock, kLockOpen | O_CREAT | O_EXCL, 0444);
    if (*fd >= 0) {
      // Readable by whoever may read the list, whatever the umask says;
      // where it cannot be given, the umask's mode does.
      if (list != nullptr) (void)slist_sys.fchmod(*fd, list->st_mode & 0444);
      return lock_file_found::open;
    }
    if (refused(errno) || errno == ENOSPC || errno == EDQUOT) {
      return lock_file_found::cannot_be_made;
    }
    if (errno != EEXIST) return lock_file_found::error;  // else made meanwhile: open it
  }
  return lock_file_found::error;
}

// Whether the lock file open as fd is a regular file, as a lock file this
// module made is: a FIFO, a directory or a device under its name is not.
bool is_regular_file(int fd, struct stat* st) {
  if (slist_sys.fstat(fd, st) != 0) return false;
  if (S_ISREG(st->st_mode)) return true;
  errno = EINVAL;
  return false;
}

}  // namespace

lock_file_found open_lock_file(const char* name, int* fd, struct stat* st) {
  int dir_fd = AT_FDCWD;
  char base[NAME_MAX + 1];
  struct stat list {};
  bool exists = false;
  lock_file_found found = lock_file_found::error;
  *fd = -1;
  if (find_list_entry(name, dir_fd, base, &list, &exists)) {
    char lock[NAME_MAX + 1];
    make_lock_name(lock, base);
    found = open_or_make(dir_fd, lock, exists ? &list : nullptr, fd);
  } else if (refused(errno) || errno == ENOENT || errno == ENOTDIR) {
    // A directory on the way that may not be searched, or is not there:
    // there is no list to take turns on, or none this process may reach.
    found = lock_file_found::cannot_be_made;
  }
  if (found == lock_file_found::open && !is_regular_file(*fd, st)) {
    (void)slist_sys.close(*fd);  // only read through
    *fd = -1;
    found = lock_file_found::error;
  }
  const int error = errno;
  close_directory(dir_fd);
  errno = error;
  return found;
}

}  // namespace slist_detail
