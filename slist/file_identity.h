// Which file a name led to when it was read, and what it held, so that a
// later save can tell whether the name still leads to that same file,
// unchanged. Time stamps say nothing here: they can be coarse (a second on
// some file systems), or put back by whoever wrote the file.
#ifndef SLIST_FILE_IDENTITY_H_
#define SLIST_FILE_IDENTITY_H_

#include <sys/stat.h>

#include <cstddef>

namespace slist_detail {

struct file_identity {
  bool exists;  // false: the name led to no file at all
  bool regular;
  dev_t device;
  ino_t inode;
  off_t size;
  // A regular file's first `contents_size` bytes as they were read (or
  // written); null when they are not known.
  const void* contents;
  size_t contents_size;
};

// The identity of the file whose status is `st`, holding `contents`.
file_identity identity_of(const struct stat& st, const void* contents, size_t contents_size);

// Whether st is the file that `id` names, still linked somewhere. A regular
// file must also still have its size; a pipe's or a device's status changes
// with every byte that passes through, so for those the file itself is
// enough.
bool is_unchanged(const file_identity& id, const struct stat& st);

// Whether the file open for reading as `fd`, which is_unchanged found to be
// `id`'s, still holds the bytes `id` knows of. A file that cannot be read
// back is not known to, and is taken as changed. False with errno ESTALE
// for bytes that differ, or the read's errno where reading failed.
bool holds_contents(const file_identity& id, int fd);

// Whether two status records describe the same file.
bool same_file(const struct stat& a, const struct stat& b);

// Whether `now`, a later status of the file that `before` described, shows
// the same owner, group, mode and number of names.
bool same_attributes(const struct stat& before, const struct stat& now);

// Whether `now` shows nothing changed since `before` at all, as far as the
// change time can tell: it moves with every change to a file's attributes,
// names, flags or bytes, but may count whole seconds.
bool unchanged_since(const struct stat& before, const struct stat& now);

}  // namespace slist_detail

#endif  // SLIST_FILE_IDENTITY_H_
