// The new contents of a file being replaced, before they take its place.
//
// Where the file system allows it (O_TMPFILE), the temporary file has no
// name until the very end, so a process killed while writing it, or a power
// cut, leaves nothing behind. Elsewhere it is created under a new hidden
// name beside the file: ".NAME.XXXXXXXX.tmp", NAME shortened so that the
// temporary name fits wherever NAME itself does.
#ifndef SLIST_TEMP_FILE_H_
#define SLIST_TEMP_FILE_H_

#include <sys/types.h>

#include <climits>

namespace slist_detail {

struct temp_file {
  int fd;                   // open for writing
  char name[NAME_MAX + 1];  // its name in the directory; "" while it has none
};

// Creates an empty temporary file in dir_fd for replacing `target` (a name
// in dir_fd). `mode` applies as open(2) applies it, less the umask.
bool temp_create(temp_file& t, int dir_fd, const char* target, mode_t mode);

// Gives a temporary file that has no name yet a new hidden name of its own.
bool temp_name(temp_file& t, int dir_fd, const char* target);

// Gives a temporary file that has no name yet the name `to`, which must not
// exist: a file created there meanwhile is never replaced.
bool temp_link(const temp_file& t, int dir_fd, const char* to);

// Removes the temporary file's name, if it has one, and closes it.
void temp_discard(temp_file& t, int dir_fd);

}  // namespace slist_detail

#endif  // SLIST_TEMP_FILE_H_
