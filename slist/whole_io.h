// Reads and writes of a whole buffer: read(2) and write(2) may move fewer
// bytes than asked or be interrupted by a signal, and neither is a failure.
// And the close of a descriptor nothing was written through.
#ifndef SLIST_WHOLE_IO_H_
#define SLIST_WHOLE_IO_H_

#include <sys/types.h>

#include <cstddef>

// The library's own helpers: every name the library exports starts with
// slist_, so that none clashes with a program's.
namespace slist_detail {

// Reads until `size` bytes have arrived or the file ends, from `offset` on,
// or from the descriptor's position when `offset` is negative (a pipe, say).
// Returns the count read; sets *failed when a read reported an error before
// that.
size_t read_whole(int fd, void* buf, size_t size, off_t offset, bool* failed);

// Writes all `size` bytes, at `offset` on, or at the descriptor's position
// when `offset` is negative. Returns false if a write failed; *sent, when
// given, is then how many went out before it.
bool write_whole(int fd, const void* buf, size_t size, off_t offset, size_t* sent = nullptr);

// Closes fd, through which nothing was written (so that a failure loses
// nothing), keeping errno.
void close_keeping_errno(int fd);

}  // namespace slist_detail

#endif  // SLIST_WHOLE_IO_H_
