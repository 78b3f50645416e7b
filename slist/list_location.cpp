// Finding the directory of a list and its name there.
#include "slist/list_location.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <cerrno>
#include <cstring>

#include "slist/fd_path.h"
#include "slist/file_identity.h"
#include "slist/sys.h"

namespace slist_detail {

namespace {

int open_directory_named(const char* dir) {
  return slist_sys.openat(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

}  // namespace

bool take_base(int from_fd, const char* path, const char* last, char (&base)[NAME_MAX + 1]) {
  size_t length = std::strlen(last);
  if (length == 0) {
    struct stat st {};
    if (slist_sys.fstatat(from_fd, path, &st, 0) == 0)
      errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR;
    return false;
  }
  if (length > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(base, last, length + 1);
  return true;
}

// Apart, so that a plain name (the usual case) needs no PATH_MAX buffer on
// the stack, whose pages a fresh process would first have to be given.
[[gnu::noinline]] int open_directory_part(int from_fd, const char* path, const char* slash,
                                          int flags) {
  size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);  // "/x": "/"
  char dir[PATH_MAX];
  if (length >= sizeof dir) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(dir, path, length);
  dir[length] = '\0';
  return slist_sys.openat(from_fd, dir, flags | O_DIRECTORY | O_CLOEXEC, 0);
}

namespace {

// Through a symbolic link: the directory where the kernel found the file
// fd, which /proc tells. -1 with errno 0 when /proc cannot say.
[[gnu::noinline]] int open_directory_of_link_target(int fd, char (&base)[NAME_MAX + 1]) {
  char real[PATH_MAX];
  ssize_t n = slist_sys.readlink(fd_path_of(fd).text, real, sizeof real);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof real || real[0] != '/') {
    errno = 0;
    return -1;
  }
  real[n] = '\0';
  return open_directory_of(real, base);
}

}  // namespace

bool lets_no_file_go(int dir_fd) {
  int flags = 0;
  return slist_sys.get_flags(dir_fd, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

bool refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

int open_directory_of(const char* path, char (&base)[NAME_MAX + 1]) {
  const char* slash = std::strrchr(path, '/');
  if (!take_base(AT_FDCWD, path, slash == nullptr ? path : slash + 1, base)) return -1;
  return slash == nullptr ? open_directory_named(".")
                          : open_directory_part(AT_FDCWD, path, slash, O_RDONLY);
}

directory_found open_directory_of_file(const char* name, bool through_link, int fd,
                                       const struct stat& file, int* dir_fd,
                                       char (&base)[NAME_MAX + 1]) {
  *dir_fd = through_link ? open_directory_of_link_target(fd, base) : open_directory_of(name, base);
  if (*dir_fd < 0) {
    return errno == 0 || refused(errno) ? directory_found::no_write_in_place
                                        : directory_found::error;
  }
  // /proc may show a path that leads elsewhere from here (another mount
  // namespace, or a file renamed meanwhile).
  struct stat entry {};
  if (through_link && (slist_sys.fstatat(*dir_fd, base, &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
                       !same_file(entry, file))) {
    return directory_found::no_write_in_place;
  }
  if (lets_no_file_go(*dir_fd)) {
    (void)slist_sys.close(*dir_fd);  // nothing was written through it
    *dir_fd = -1;
    return directory_found::no_write_in_place;
  }
  return directory_found::yes;
}

}  // namespace slist_detail
