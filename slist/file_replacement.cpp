// Crash-safe replacement of a file's contents: temporary file, fsync, rename,
// fsync of the directory.
#include "slist/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "slist/sys.h"
#include "slist/whole_io.h"

namespace {

// As many links as the kernel itself follows in one path before ELOOP.
constexpr int kMaxLinkHops = 40;

// How many names to try for the temporary file before giving up; a clash
// only happens with a leftover of a run that crashed, or on purpose.
constexpr int kTempNameAttempts = 100;

// Length of the directory part of `path`, its last '/' included; 0 when the
// path names a file in the current directory.
size_t dir_length(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

// out := the first `head_len` bytes of `head`, then `tail`; `head` may be
// `out` itself. False (ENAMETOOLONG) if that does not fit in PATH_MAX.
bool join_path(char* out, const char* head, size_t head_len, const char* tail) {
  size_t tail_len = std::strlen(tail);
  if (head_len + tail_len >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memmove(out, head, head_len);
  std::memmove(out + head_len, tail, tail_len + 1);
  return true;
}

// Follows symbolic links from `name` to the file they end at, which need not
// exist, and leaves that file's status in *st (st_mode 0 if it does not
// exist). Only the last component is followed here; the kernel resolves the
// directories on the way in every later call.
bool resolve_links(const char* name, char* out, struct stat* st) {
  if (!join_path(out, "", 0, name)) return false;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    if (slist_sys.lstat(out, st) != 0) {
      st->st_mode = 0;
      return errno == ENOENT;
    }
    if (!S_ISLNK(st->st_mode)) return true;
    char link[PATH_MAX];
    ssize_t n = slist_sys.readlink(out, link, sizeof link);
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= sizeof link) {
      errno = ENAMETOOLONG;
      return false;
    }
    link[n] = '\0';
    // A relative link is relative to the directory that holds it, which
    // stays in place at the front of `out`.
    size_t keep = link[0] == '/' ? 0 : dir_length(out);
    if (!join_path(out, out, keep, link)) return false;
  }
  errno = ELOOP;
  return false;
}

// Creates a new, empty temporary file beside r.target, named after it with a
// leading dot. `mode` is applied as open(2) applies it, less the umask. The
// name only has to be new; O_EXCL makes sure of that, so the clock and the
// stack address (random under ASLR) are variety enough.
int create_temp(file_replacement& r, mode_t mode) {
  size_t dir_len = dir_length(r.target);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  auto token = static_cast<uint32_t>(now.tv_nsec) ^
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&now) >> 4);
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    int len = std::snprintf(r.temp, sizeof r.temp, "%.*s.%s.%08x.tmp", static_cast<int>(dir_len),
                            r.target, r.target + dir_len, token + static_cast<uint32_t>(attempt));
    if (len < 0 || static_cast<size_t>(len) >= sizeof r.temp) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = slist_sys.open(r.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The replacement must look like the file it replaces to everyone who uses
// it: same permission bits, and same owner and group where we may set them.
bool copy_ownership_and_mode(int fd, const struct stat& old) {
  (void)slist_sys.fchown(fd, old.st_uid, old.st_gid);  // only permitted to root, mostly
  return slist_sys.fchmod(fd, old.st_mode & 07777) == 0;
}

// Records where the new contents will go. Always true, so that it can end a
// successful replacement_begin.
bool write_to(file_replacement& r, int fd, bool in_place, bool regular) {
  r.fd = fd;
  r.in_place = in_place;
  r.regular = regular;
  return true;
}

// Removes the temporary file after a failure; there is nothing more to do if
// that fails too.
void discard_temp(const file_replacement& r) { (void)slist_sys.unlink(r.temp); }

// The file itself, for writing over its old contents: never truncated first,
// so that a write failing part-way leaves the old tail rather than nothing.
int open_in_place(const file_replacement& r) {
  return slist_sys.open(r.target, O_WRONLY | O_CLOEXEC | O_NOCTTY, 0);
}

int open_directory_of(const char* path) {
  size_t dir_len = dir_length(path);
  char dir[PATH_MAX];
  if (dir_len == 0) {
    std::strcpy(dir, ".");
  } else {
    std::memcpy(dir, path, dir_len);
    dir[dir_len] = '\0';
  }
  return slist_sys.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

bool finish_in_temp(file_replacement& r, const void* data, size_t size) {
  bool ok = write_whole(r.fd, data, size) && slist_sys.fsync(r.fd) == 0;
  // A close can report a write error that showed only now.
  if (slist_sys.close(r.fd) != 0) ok = false;
  // The directory is opened before the rename so that, once the new file is
  // in place, nothing but the sync itself can still fail.
  int dir_fd = ok ? open_directory_of(r.target) : -1;
  if (dir_fd < 0 || slist_sys.rename(r.temp, r.target) != 0) {
    discard_temp(r);
    if (dir_fd >= 0) (void)slist_sys.close(dir_fd);
    return false;
  }
  // Without this the rename itself may not survive a power failure.
  ok = slist_sys.fsync(dir_fd) == 0;
  if (slist_sys.close(dir_fd) != 0) ok = false;
  return ok;
}

// A device or pipe may not support fsync at all, which is no failure.
bool sync_in_place(const file_replacement& r) {
  if (slist_sys.fsync(r.fd) == 0) return true;
  return !r.regular && (errno == EINVAL || errno == EROFS);
}

bool finish_in_place(file_replacement& r, const void* data, size_t size) {
  bool ok = write_whole(r.fd, data, size) &&
            (!r.regular || slist_sys.ftruncate(r.fd, static_cast<off_t>(size)) == 0) &&
            sync_in_place(r);
  if (slist_sys.close(r.fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool replacement_begin(file_replacement& r, const char* name) {
  struct stat old;
  if (!resolve_links(name, r.target, &old)) return false;
  if (old.st_mode == 0) {
    int temp = create_temp(r, 0666);
    return temp >= 0 && write_to(r, temp, false, true);
  }
  if (!S_ISREG(old.st_mode)) {
    int fd = open_in_place(r);
    return fd >= 0 && write_to(r, fd, true, false);
  }
  // A file we may not write is not saved, even where the directory would
  // allow the rename: that is what its permission bits ask for.
  if (slist_sys.faccessat(AT_FDCWD, r.target, W_OK, AT_EACCESS) != 0) return false;
  // Private until its mode is set, so no one sees more than the old file showed.
  int temp = create_temp(r, 0600);
  if (temp < 0) {
    bool directory_refuses = errno == EACCES || errno == EPERM || errno == EROFS;
    int fd = directory_refuses ? open_in_place(r) : -1;
    return fd >= 0 && write_to(r, fd, true, true);
  }
  if (!copy_ownership_and_mode(temp, old)) {
    (void)slist_sys.close(temp);
    discard_temp(r);
    return false;
  }
  return write_to(r, temp, false, true);
}

bool replacement_finish(file_replacement& r, const void* data, size_t size) {
  return r.in_place ? finish_in_place(r, data, size) : finish_in_temp(r, data, size);
}
