// Identities of files, and the tests that one is unchanged.
#include "slist/file_identity.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "slist/whole_io.h"

namespace slist_detail {

namespace {

// Read back a page at a time, into a buffer on the stack: no save allocates.
constexpr size_t kPiece = 4096;

}  // namespace

// Only the pointer is stored, not the bytes, so the buffer must outlive the identity and keep its
// bytes until the last holds_contents on it.
file_identity identity_of(const struct stat& st, const void* contents, size_t contents_size) {
  file_identity id{};
  id.exists = true;
  id.regular = S_ISREG(st.st_mode);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.contents = contents;
  id.contents_size = contents_size;
  return id;
}

bool is_unchanged(const file_identity& id, const struct stat& st) {
  // A descriptor still open on a removed file matches by device and inode, so only the link count
  // of 0 shows that no name is left.
  if (!id.exists || st.st_dev != id.device || st.st_ino != id.inode || st.st_nlink == 0) {
    return false;
  }
  return !id.regular || st.st_size == id.size;
}

bool holds_contents(const file_identity& id, int fd) {
  if (!id.regular || id.contents == nullptr) return true;
  const auto* expected = static_cast<const uint8_t*>(id.contents);
  uint8_t piece[kPiece];
  // For 12000 known bytes the pieces are 4096, 4096 and 3808; with none known the loop is skipped
  // and the answer is true. Bytes past contents_size are not compared.
  for (size_t done = 0; done < id.contents_size;) {
    const size_t size = id.contents_size - done < kPiece ? id.contents_size - done : kPiece;
    bool failed = false;
    if (read_whole(fd, piece, size, static_cast<off_t>(done), &failed) != size ||
        std::memcmp(piece, expected + done, size) != 0) {
      // A short read without an error counts as a change too; after a failed read, errno is left
      // as it is.
      if (!failed) errno = ESTALE;
      return false;
    }
    done += size;
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_attributes(const struct stat& before, const struct stat& now) {
  return now.st_uid == before.st_uid && now.st_gid == before.st_gid &&
         now.st_mode == before.st_mode && now.st_nlink == before.st_nlink;
}

bool unchanged_since(const struct stat& before, const struct stat& now) {
  // Tested for equality, not order, so a change time that moved backwards also counts as a change.
  return same_attributes(before, now) && now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

}  // namespace slist_detail
