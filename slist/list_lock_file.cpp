// Finding, and making, a list's lock file.
#include "slist/list_lock_file.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "slist/file_identity.h"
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

// Moves dir_fd to the directory part of `path` (a name from dir_fd), and
// names its last component in `base`. The directory is only looked
// through, so it need not be readable.
bool step_to(int& dir_fd, const char* path, char (&base)[NAME_MAX + 1]) {
  const char* slash = std::strrchr(path, '/');
  if (!take_base(dir_fd, path, slash == nullptr ? path : slash + 1, base)) return false;
  if (slash == nullptr) return true;
  const int next = open_directory_part(dir_fd, path, slash, O_PATH);
  if (next < 0) return false;
  close_directory(dir_fd);
  dir_fd = next;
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

// Whether this process may follow the symbolic link `link` (its status) in
// dir_fd, as the kernel lets it (fs.protected_symlinks): in a sticky
// directory that anyone may write, only a link of its own or of the
// directory's owner, so that another user's link there cannot lead it to
// make a lock file where that user chose.
bool may_follow(int dir_fd, const struct stat& link) {
  struct stat dir {};
  if (slist_sys.fstatat(dir_fd, ".", &dir, 0) != 0) return false;
  const bool shared_sticky = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  if (!shared_sticky || link.st_uid == dir.st_uid || link.st_uid == slist_sys.geteuid()) {
    return true;
  }
  errno = EACCES;
  return false;
}

// How a directory on the way says that it may not be searched, or is not
// there: there is no list to take turns on, or none this process may reach.
bool unreachable(int error) { return refused(error) || error == ENOENT || error == ENOTDIR; }

// Follows `name` through symbolic links to the list file's own entry:
// dir_fd and `base` name it, and *list is its status, or *exists is false
// when there is no file there (yet). `open` when it was found;
// `cannot_be_made` when a directory on the way cannot be reached; `error`
// for a directory under the list's name, too many links, or a link this
// process may not follow (EACCES).
lock_file_found find_list_entry(const char* name, int& dir_fd, char (&base)[NAME_MAX + 1],
                                struct stat* list, bool* exists) {
  auto failed = [] {
    return unreachable(errno) ? lock_file_found::cannot_be_made : lock_file_found::error;
  };
  if (!step_to(dir_fd, name, base)) return failed();
  for (int links = 0;; ++links) {
    *exists = slist_sys.fstatat(dir_fd, base, list, AT_SYMLINK_NOFOLLOW) == 0;
    if (!*exists) return errno == ENOENT ? lock_file_found::open : failed();
    if (S_ISDIR(list->st_mode)) return errno = EISDIR, lock_file_found::error;
    if (!S_ISLNK(list->st_mode)) return lock_file_found::open;
    if (links == kMostLinks) return errno = ELOOP, lock_file_found::error;
    if (!may_follow(dir_fd, *list)) return lock_file_found::error;
    if (!follow_link(dir_fd, base)) return failed();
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

// Makes the new lock file open as fd the list's twin in who may open it:
// its owner and group (a member of the list's group gives the group alone,
// and only root the owner), and its read and write permissions, whatever
// the umask says, so that whoever may use the list may take its turn, with
// flock(1)'s `9<` or `9>` alike. What cannot be given is left as made.
void share_as_the_list(int fd, const struct stat& list) {
  if (slist_sys.fchown(fd, list.st_uid, list.st_gid) != 0) {
    (void)slist_sys.fchown(fd, static_cast<uid_t>(-1), list.st_gid);
  }
  (void)slist_sys.fchmod(fd, list.st_mode & 0666);
}

// Opens the lock file `lock` in dir_fd, making it where there is none. One
// this process may not open is refused (EACCES) rather than passed over:
// the list's own lock alone would not keep out those who hold the lock
// file, since a save here replaces the list.
lock_file_found open_or_make(int dir_fd, const char* lock, const struct stat* list, int* fd) {
  for (int tries = 0; tries < 2; ++tries) {
    *fd = slist_sys.openat(dir_fd, lock, kLockOpen, 0);
    if (*fd >= 0) return lock_file_found::open;
    if (errno != ENOENT) return lock_file_found::error;
    *fd = slist_sys.openat(dir_fd, lock, kLockOpen | O_CREAT | O_EXCL, 0666);
    if (*fd >= 0) {
      if (list != nullptr) share_as_the_list(*fd, *list);
      return lock_file_found::open;
    }
    if (refused(errno) || errno == ENOSPC || errno == EDQUOT) {
      return lock_file_found::cannot_be_made;
    }
    if (errno != EEXIST) return lock_file_found::error;  // else made meanwhile: open it
  }
  return lock_file_found::error;
}

// Whether the file open as fd under the lock file's name is one, as this
// module makes them: a regular file, and not the list itself under a
// second name (a hard link), which each run would lock twice, and then
// wait for itself. EINVAL otherwise: a FIFO, a directory or a device.
bool is_lock_file(int fd, struct stat* st, const struct stat* list) {
  if (slist_sys.fstat(fd, st) != 0) return false;
  if (S_ISREG(st->st_mode) && (list == nullptr || !same_file(*st, *list))) return true;
  errno = EINVAL;
  return false;
}

}  // namespace

lock_file_found open_lock_file(const char* name, int* fd, struct stat* st) {
  int dir_fd = AT_FDCWD;
  char base[NAME_MAX + 1];
  struct stat list {};
  bool exists = false;
  *fd = -1;
  lock_file_found found = find_list_entry(name, dir_fd, base, &list, &exists);
  if (found == lock_file_found::open) {
    char lock[NAME_MAX + 1];
    make_lock_name(lock, base);
    found = open_or_make(dir_fd, lock, exists ? &list : nullptr, fd);
  }
  if (found == lock_file_found::open && !is_lock_file(*fd, st, exists ? &list : nullptr)) {
    (void)slist_sys.close(*fd);  // only read through
    *fd = -1;
    found = lock_file_found::error;
  }
  const int error = errno;
  close_directory(dir_fd);
  errno = error;
  return found;
}

bool open_lock_file_beside(const char* name, int* fd, struct stat* st) {
  *fd = -1;
  if (std::strchr(name, '/') != nullptr || std::strlen(name) > NAME_MAX) return false;
  char lock[NAME_MAX + 1];
  make_lock_name(lock, name);
  *fd = slist_sys.openat(AT_FDCWD, lock, kLockOpen, 0);
  if (*fd < 0) return false;
  if (is_lock_file(*fd, st, nullptr)) return true;
  (void)slist_sys.close(*fd);  // only read through; open_lock_file says why
  *fd = -1;
  return false;
}

}  // namespace slist_detail
