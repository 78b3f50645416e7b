// Rewriting a file in place, where a rename would not keep it as it was (a
// pipe or a device, a file with several names, one whose owner, group, mode
// or attributes a new file cannot be given, or whose directory refuses new
// files). This is not crash-safe: a failure part-way leaves the new bytes
// written so far followed by the old ones, never an empty file.
#ifndef SLIST_IN_PLACE_REWRITE_H_
#define SLIST_IN_PLACE_REWRITE_H_

#include <sys/stat.h>

#include <cstddef>

#include "slist/file_identity.h"

namespace slist_detail {

// Makes `data` the whole contents of the file open for writing as `fd`,
// whose status was `old` when the save began, and syncs it; then closes fd,
// unless the caller keeps it (`keep_fd`). On success *written is the file as
// it is now. On failure errno is the failing call's, and *part_written says
// whether any of the file's bytes may have been changed.
bool rewrite_in_place(int fd, const struct stat& old, const void* data, size_t size,
                      file_identity* written, bool keep_fd, bool* part_written);

}  // namespace slist_detail

#endif  // SLIST_IN_PLACE_REWRITE_H_
