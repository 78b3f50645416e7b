// Whole-buffer reads and writes through the system call table.
#include "slist/whole_io.h"

#include <cerrno>
#include <cstdint>

#include "slist/sys.h"

namespace slist_detail {

// Both functions repeat a system call from slist_sys until the buffer is done, resuming after the
// bytes already moved and retrying when a signal interrupts. Reading reports a short count, with
// end of file and error told apart by *failed, while writing gives only success or failure.
size_t read_whole(int fd, void* buf, size_t size, off_t offset, bool* failed) {
  auto* bytes = static_cast<uint8_t*>(buf);
  size_t done = 0;
  *failed = false;
  while (done < size) {
    ssize_t n = offset < 0 ? slist_sys.read(fd, bytes + done, size - done)
                           : slist_sys.pread(fd, bytes + done, size - done,
                                             offset + static_cast<off_t>(done));
    // After 4096 of 12000 bytes, the next round asks for 7904 at offset + 4096.
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      // End of file: the count stays short and *failed stays false.
      break;
    } else if (errno != EINTR) {
      *failed = true;
      break;
    }
  }
  return done;
}

bool write_whole(int fd, const void* buf, size_t size, off_t offset, size_t* sent) {
  const auto* bytes = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < size) {
    if (sent != nullptr) *sent = done;
    ssize_t n = offset < 0 ? slist_sys.write(fd, bytes + done, size - done)
                           : slist_sys.pwrite(fd, bytes + done, size - done,
                                              offset + static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      // A write that makes no progress would loop forever; call it a failure.
      return false;
    }
  }
  if (sent != nullptr) *sent = done;
  return true;
}

void close_keeping_errno(int fd) {
  const int error = errno;
  (void)slist_sys.close(fd);
  errno = error;
}

}  // namespace slist_detail
