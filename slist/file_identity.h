// Which file a name led to when it was read, so that a later save can tell
// whether the name still leads to that same file, unchanged.
#ifndef SLIST_FILE_IDENTITY_H_
#define SLIST_FILE_IDENTITY_H_

#include <sys/stat.h>

#include <ctime>

namespace slist_detail {

struct file_identity {
  bool exists;  // false: the name led to no file at all
  bool regular;
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
};

file_identity identity_of(const struct stat& st);

// Whether st is the file that `id` names. A regular file must also still
// have its size and modification time; a pipe's or a device's change with
// every byte that passes through, so for those the file itself is enough.
bool is_unchanged(const file_identity& id, const struct stat& st);

// Whether two status records describe the same file.
bool same_file(const struct stat& a, const struct stat& b);

}  // namespace slist_detail

#endif  // SLIST_FILE_IDENTITY_H_
