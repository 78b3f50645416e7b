// Writing over a file's contents from its start.
#include "slist/in_place_rewrite.h"

#include <unistd.h>

#include <cerrno>

#include "slist/sys.h"
#include "slist/whole_io.h"

namespace slist_detail {

namespace {

// A device or pipe may not support fsync at all, which is no failure.
bool sync_in_place(int fd, const struct stat& old) {
  if (slist_sys.fsync(fd) == 0) return true;
  return !S_ISREG(old.st_mode) && (errno == EINVAL || errno == EROFS);
}

}  // namespace

// Never truncates first, so that a write failing part-way leaves the old
// tail rather than nothing. The caller has just found the file unchanged.
bool rewrite_in_place(int fd, const struct stat& old, const void* data, size_t size,
                      file_identity* written, bool keep_fd, bool* part_written) {
  const bool regular = S_ISREG(old.st_mode);
  struct stat now {};
  // A regular file from its first byte, whatever the descriptor's position
  // (a held list's descriptor may have been written through before).
  size_t sent = 0;
  bool ok = write_whole(fd, data, size, regular ? 0 : -1, &sent) &&
            (!regular || slist_sys.ftruncate(fd, static_cast<off_t>(size)) == 0) &&
            sync_in_place(fd, old) && slist_sys.fstat(fd, &now) == 0;
  const int error = errno;
  // A close can report a write error that showed only now.
  if (!keep_fd && slist_sys.close(fd) != 0 && ok) {
    ok = false;
  } else {
    errno = error;
  }
  if (ok) *written = identity_of(now, nullptr, 0);
  *part_written = !ok && sent > 0;
  return ok;
}

}  // namespace slist_detail
