// Taking turns on a list: what the save and the load need to know of the
// hold that slist_hold takes (the interface is in slist.h).
#ifndef SLIST_LIST_HOLD_H_
#define SLIST_LIST_HOLD_H_

#include <sys/stat.h>

namespace slist_detail {

// The held descriptor to load `name` from (with pread, from offset 0), or
// -1 when the load must open the name itself.
int held_reader(const char* name);

// Whether this process holds the file `st` for writing: its old contents
// stay locked while the save replaces them.
bool holds(const struct stat& st);

// After a save by a process that holds the list for writing: the hold moves
// to the file now in the list's place, open as `fd` and already locked by
// this process, so that the turn lasts until slist_release. Does nothing
// for a process that holds nothing, or holds another file.
void hold_moves_to(int fd, const struct stat& st, const struct stat* replaced);

}  // namespace slist_detail

#endif  // SLIST_LIST_HOLD_H_
