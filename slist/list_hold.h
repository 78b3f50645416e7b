// Taking turns on a list: what the save and the load need to know of the
// hold that slist_hold takes (the interface is in slist.h).
#ifndef SLIST_LIST_HOLD_H_
#define SLIST_LIST_HOLD_H_

#include <sys/stat.h>

#include "slist/list_state.h"
#include "slist/replacement_steps.h"

namespace slist_detail {

// The held descriptor to load `name` from (with pread, from offset 0), or
// -1 when the load must open the name itself. *locked_status is the file's
// status as the hold found it, if nothing has been written through the hold
// since (the load need not look at the file again), else null.
int held_reader(const given_name& name, const struct stat** locked_status);

// Whether the hold found that `name` led to no file. Told once: a later
// load looks for itself.
bool held_absent(const given_name& name);

// A save has begun: what the hold found of the list (that there was none)
// no longer holds.
void hold_sees_save();

// The held descriptor to save `name` through, open for writing, with
// whether the name is a link as the hold found it; fd -1 when the save must
// open the name itself.
held_file held_writer(const given_name& name);

// After a save put the file open as `fd` (locked by this process, with
// status `st`) in the list's place, where it replaced `replaced` (null: a
// list that did not exist): if that was the list this process holds for
// writing, or this process held a list that did not exist, the hold moves
// to the new file and takes fd over (true), and the descriptor of the
// replaced file is closed. Otherwise the caller keeps fd (false).
bool hold_moves_to(int fd, const struct stat& st, const struct stat* replaced);

}  // namespace slist_detail

#endif  // SLIST_LIST_HOLD_H_
