// The lock file of a list: ".NAME.lock", beside the list file itself (a
// list reached through symbolic links has it beside the file they lead to,
// or would lead to once it exists). A save puts a new file in the list's
// place, so a lock on the list file is good only until the next save: a
// process that waited for it wakes holding a file no name leads to. The
// lock file is never replaced or removed, so every program that locks it,
// flock(1) and other programs' flock(2) included, takes turns on one object
// before, during and after every save.
//
// It is empty, and opened only for reading: flock(2) needs no more. It is
// made the first time a list is held, with the list's owner, group and read
// and write permissions as far as they can be given, and is left for good,
// as package managers and the password-file tools leave theirs. Links are
// followed to it only as the kernel would follow them (fs.protected_symlinks).
#ifndef SLIST_LIST_LOCK_FILE_H_
#define SLIST_LIST_LOCK_FILE_H_

#include <sys/stat.h>

namespace slist_detail {

enum class lock_file_found {
  open,            // *fd is the lock file, open for reading, close-on-exec; *st its status
  cannot_be_made,  // there is none, and this process may not make one here (a directory
                   // it may not write, a read-only or full file system), where the list
                   // is rewritten in place: the list's own lock is all there is
  error,           // errno says why: EACCES for a lock file this process may not open, or
                   // another user's link in a shared sticky directory; EINVAL for
                   // something else under the lock file's name
};

// Opens the lock file of the list `name`, making it where there is none.
lock_file_found open_lock_file(const char* name, int* fd, struct stat* st);

// The usual list is a plain name in the current directory that leads to a
// file or to nothing, not a link, and its lock file is there already: this
// opens ".NAME.lock" beside a name without a directory, and only one that
// exists, without first looking at the name, for the caller to find out
// whether the name is a link after all (and then to call open_lock_file).
// False when there is no such lock file or the name has a directory part:
// open_lock_file then says what there is.
bool open_lock_file_beside(const char* name, int* fd, struct stat* st);

}  // namespace slist_detail

#endif  // SLIST_LIST_LOCK_FILE_H_
