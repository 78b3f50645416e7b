// Where a list lives: the directory that holds the file and the file's name
// there, which the replacement works from with *at calls. Through a symbolic
// link that is where the kernel found the file, as /proc tells, not where
// the link is.
#ifndef SLIST_LIST_LOCATION_H_
#define SLIST_LIST_LOCATION_H_

#include <sys/stat.h>

#include <climits>

namespace slist_detail {

// How a directory or file system says that it takes no new file here.
bool refused(int error);

// Whether the directory open as `dir_fd` is append-only (chattr +a): it
// takes new names but lets none go, so a temporary name made there, or the
// old list exchanged out under one, could never be removed. Flags that
// cannot be read are no flags: a refusal then still shows at the rename.
bool lets_no_file_go(int dir_fd);

// Copies `last`, the last component of `path` (a name from from_fd), to
// `base`: false with errno ENAMETOOLONG when it does not fit a name, and
// where it is empty (the path ends in '/') with the errno opening the path
// would give: ENOENT for nothing there, ENOTDIR for a file, EISDIR for a
// directory.
bool take_base(int from_fd, const char* path, const char* last, char (&base)[NAME_MAX + 1]);

// Opens the directory part of `path`, up to `slash` (its last '/'; "/" for
// "/x"), named from from_fd, with `flags` (O_RDONLY, O_PATH) and
// O_DIRECTORY. -1 with errno on failure.
int open_directory_part(int from_fd, const char* path, const char* slash, int flags);

// Opens the directory that holds `path` and names the file in it in `base`.
// -1 with errno on failure.
int open_directory_of(const char* path, char (&base)[NAME_MAX + 1]);

enum class directory_found {
  yes,                // *dir_fd is open and `base` names the file `file` in it
  no_write_in_place,  // the directory cannot be known, opened or let the old file go:
                      // rewrite in place
  error,              // errno says why
};

// The directory of the file `file`, open as `fd`, that `name` led to.
// `through_link`: the last component of `name` is a symbolic link.
directory_found open_directory_of_file(const char* name, bool through_link, int fd,
                                       const struct stat& file, int* dir_fd,
                                       char (&base)[NAME_MAX + 1]);

}  // namespace slist_detail

#endif  // SLIST_LIST_LOCATION_H_
