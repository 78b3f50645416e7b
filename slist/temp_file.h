// The new contents of a file being replaced, before they take its place.
//
// Where the file system allows it (O_TMPFILE), the temporary file has no
// name until the moment it takes the file's place, so a process killed
// while writing it, or a power cut, leaves nothing behind. Elsewhere it is
// created under a name beside the file.
//
// The names, NAME shortened so that each fits wherever NAME itself does:
// - ".NAME.tmp", the file's own temporary name. A save uses it only while it
//   holds an flock(2) lock on the directory, until the name is gone again,
//   whatever the name holds meanwhile (the old file taken out by the
//   exchange, or another writer's). A save that holds that lock and finds a
//   file under the name has therefore found what a killed save left, and
//   removes it: no leftover outlives the next save.
// - ".NAME.XXXXXXXX.tmp", a new name, where the directory stays held by
//   another for longer than a save takes, or a file system cannot lock it.
//   There, where no save can tell a killed save's file from a live one's by
//   a lock, a save removes those whose change time is more than a minute
//   old.
// - "NAME.XXXXXXXX.kept", where another program's file is kept when it ended
//   up under a temporary name and could not be put back (see keep_stray).
// - "NAME.XXXXXXXX.damaged", a copy of a damaged list, made before a whole
//   one takes its place (see slist_replace_damaged).
#ifndef SLIST_TEMP_FILE_H_
#define SLIST_TEMP_FILE_H_

#include <sys/types.h>

#include <climits>

namespace slist_detail {

struct temp_file {
  int fd;                   // open for reading and writing
  bool locked;              // fd holds an exclusive flock on the file
  bool holds_directory;     // dir_fd is locked, until the caller closes it
  char name[NAME_MAX + 1];  // its name in the directory; "" while it has none
};

// Creates an empty temporary file in dir_fd for replacing `target` (a name in
// dir_fd), locked so that a process that opens the list once this file has
// taken its place waits for the save. `mode` applies as open(2) applies it,
// less the umask. The lock on the directory, if taken, lasts until the
// caller closes dir_fd, which it must do only once the own name is gone.
enum class temp_naming {
  unnamed_first,  // unnamed where the file system allows it, else named
  named,          // named from the start
  unnamed_only,   // a directory where a name, once made, could never go again
};
bool temp_create(temp_file& t, int dir_fd, const char* target, mode_t mode, temp_naming naming);

// Gives a temporary file that has no name yet a name beside `target`.
// EOPNOTSUPP: no file without a name can be given one here (a kernel before
// 6.10 lets only privileged processes do it directly, and /proc, through
// which anyone can, is not mounted); the caller must start again with a
// named one.
bool temp_name(temp_file& t, int dir_fd, const char* target);

// Gives a temporary file that has no name yet the name `to`, which must not
// exist: a file created there meanwhile is never replaced. EOPNOTSUPP as
// for temp_name.
bool temp_link(const temp_file& t, int dir_fd, const char* to);

// Removes the temporary file's name, if it has one, and closes it.
void temp_discard(temp_file& t, int dir_fd);

// Another program's file, found under the temporary name `from` where this
// save cannot leave it (a later save would take it for a leftover), gets a
// name of its own beside `target`, which is written to `kept`. If no name
// can be given, `kept` is `from`, and false is returned.
// A copy of a damaged list gets its name the same way, as a `damaged` file.
enum class kept_file { strays, damaged };
bool keep_stray(int dir_fd, const char* from, const char* target, char (&kept)[NAME_MAX + 1],
                kept_file kind = kept_file::strays);

// Creates an empty file for a copy of `target`, open for writing and
// private to this user: unnamed where the file system allows it, so that a
// process killed before the copy is whole and named leaves nothing behind;
// else, or with `named`, under a new temporary name (".NAME.XXXXXXXX.tmp",
// in t.name). False with errno; EOPNOTSUPP where no unnamed file can be
// made here.
bool create_copy(temp_file& t, int dir_fd, const char* target, bool named);

// Gives the whole copy its own name, "NAME.XXXXXXXX.damaged" (written to
// `kept`), never over another file; its temporary name, if any, goes. False
// with errno, `kept` "" (EOPNOTSUPP where an unnamed copy cannot be named
// here: see temp_name).
bool name_copy(temp_file& t, int dir_fd, const char* target, char (&kept)[NAME_MAX + 1]);

}  // namespace slist_detail

#endif  // SLIST_TEMP_FILE_H_
