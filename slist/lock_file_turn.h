// The turn on a list: an exclusive or shared flock(2) on its lock file (see
// list_lock_file.h), which no save replaces, so that flock(1) and other
// programs take turns on the same object; a run started within its
// caller's turn works in that turn (see inherited_lock.h).
#ifndef SLIST_LOCK_FILE_TURN_H_
#define SLIST_LOCK_FILE_TURN_H_

#include "slist/file_lock.h"

namespace slist_detail {

enum class locked_by { this_process, caller, nobody };

// Locks fd (LOCK_EX or LOCK_SH) as long as `w` allows, unless this process
// may join its caller's lock (`may_join`) and already holds it through a
// descriptor the caller handed down: it then works in the caller's turn,
// for reading only where that turn is shared (EDEADLK otherwise: waiting
// would be for ever). Only a lock refused at once is looked for there, so
// that an uncontended run pays nothing. Nobody, with errno, when the lock
// cannot be had.
locked_by lock_or_join(int fd, int operation, bool may_join, wait_limit& w, bool* waited);

// Takes the list's turn on its lock file, noted in g_state.turn. Where none
// can be made (a directory this process may not write), or on a file system
// without locks, there is only the list's own lock. `beside_name`: first
// try the lock file beside a plain name, which the usual list has (see
// open_lock_file_beside); the hold then finds out whether the name is a
// link. False with errno when the turn cannot be had.
bool take_turn(const char* name, int operation, bool beside_name, wait_limit& w);

}  // namespace slist_detail

#endif  // SLIST_LOCK_FILE_TURN_H_
