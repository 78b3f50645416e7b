// Replacing a file's whole contents so that neither a crash nor a failed
// write can leave it half-written.
//
// The new contents go to a temporary file in the same directory, which is
// synced and renamed over the file; the directory is synced after that. A
// symbolic link is followed, so the file it points to is replaced and the link
// stays. The new file gets the old one's permission bits (and its owner and
// group where the process may set them); a file that did not exist is created
// with 0666 less the umask.
//
// Two cases cannot be replaced by renaming, and are rewritten in place
// instead, which is not crash-safe: a file whose directory refuses new files
// (the file itself being writable), and a file that is not a regular file (a
// device, say), which must never be renamed over.
#ifndef SLIST_FILE_REPLACEMENT_H_
#define SLIST_FILE_REPLACEMENT_H_

#include <climits>
#include <cstddef>

struct file_replacement {
  int fd;                 // where the new contents are written
  bool in_place;          // fd is the file itself, not a temporary file
  bool regular;           // the file written is a regular file
  char target[PATH_MAX];  // the file being replaced, symbolic links followed
  char temp[PATH_MAX];    // the temporary file, when not in place
};

// Prepares to replace the file `name`. Returns false, having created and
// changed nothing, when the file cannot be written.
bool replacement_begin(file_replacement& r, const char* name);

// Makes `data` the file's whole contents, durably, and releases `r`. Returns
// false on any failure; the temporary file is then removed and the file keeps
// its old bytes, unless the failure came after the rename (syncing the
// directory) or the file was being rewritten in place.
bool replacement_finish(file_replacement& r, const void* data, size_t size);

#endif  // SLIST_FILE_REPLACEMENT_H_
