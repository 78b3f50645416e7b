// Finding a lock this process inherited, from /proc/self/fd and fdinfo.
#include "slist/inherited_lock.h"

#include <fcntl.h>

#include <string.h>  // memmem
#include <cstddef>

#include <cstring>

#include "slist/directory_entries.h"
#include "slist/fd_path.h"
#include "slist/file_identity.h"
#include "slist/sys.h"

namespace slist_detail {

namespace {

// A descriptor's number from its name in /proc/self/fd, or -1.
int descriptor_named(const char* name) {
  int fd = 0;
  if (name[0] == '\0') return -1;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || fd > 100'000'000) return -1;
    fd = fd * 10 + (*c - '0');
  }
  return fd;
}

// Whether `line` (`length` bytes) holds `word`.
bool has_word(const char* line, size_t length, const char* word) {
  return memmem(line, length, word, std::strlen(word)) != nullptr;
}

// The flock(2) lock held through descriptor fd, as its fdinfo lists it:
// lines such as "lock:\t1: FLOCK  ADVISORY  WRITE 4711 fe:00:1234 0 EOF".
inherited_lock lock_through(int fd) {
  const int info =
      slist_sys.openat(AT_FDCWD, fd_path_of(fd, kFdInfoDirectory).text, O_RDONLY | O_CLOEXEC, 0);
  if (info < 0) return inherited_lock::none;
  char text[4096];
  const ssize_t n = slist_sys.read(info, text, sizeof text);
  (void)slist_sys.close(info);  // only read through
  inherited_lock found = inherited_lock::none;
  const char* const end = text + (n > 0 ? n : 0);
  for (const char* line = text; line < end;) {
    const auto* newline =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* line_end = newline != nullptr ? newline : end;
    const auto length = static_cast<size_t>(line_end - line);
    if (length > 5 && std::memcmp(line, "lock:", 5) == 0 && has_word(line, length, " FLOCK ")) {
      if (has_word(line, length, " WRITE ")) return inherited_lock::exclusive;
      if (has_word(line, length, " READ ")) found = inherited_lock::shared;
    }
    line = line_end + 1;
  }
  return found;
}

// What descriptor fd, one of this process's, holds of the file `file`.
inherited_lock lock_on(int fd, const struct stat& file) {
  const int fd_flags = slist_sys.get_fd_flags(fd);
  if (fd_flags < 0 || (fd_flags & FD_CLOEXEC) != 0) return inherited_lock::none;
  struct stat st {};
  if (slist_sys.fstat(fd, &st) != 0 || !same_file(st, file)) return inherited_lock::none;
  return lock_through(fd);
}

}  // namespace

inherited_lock find_inherited_lock(const struct stat& file) {
  const int dir = slist_sys.openat(AT_FDCWD, kFdDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) return inherited_lock::none;
  inherited_lock found = inherited_lock::none;
  (void)for_each_name(dir, [&](const char* name) {
    const int fd = descriptor_named(name);
    if (fd < 0 || fd == dir) return true;
    const inherited_lock lock = lock_on(fd, file);
    if (lock != inherited_lock::none) found = lock;
    return found != inherited_lock::exclusive;
  });
  (void)slist_sys.close(dir);  // only read through
  return found;
}

}  // namespace slist_detail
