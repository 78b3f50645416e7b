// Steps of the hold (see taking_turns.cpp), kept apart from its rooms: the
// name it is of, the descriptor it keeps, and a hold of nothing.
#ifndef SLIST_HOLD_STEPS_H_
#define SLIST_HOLD_STEPS_H_

#include <sys/stat.h>

#include "slist/list_state.h"

namespace slist_detail {

// Makes `name` the one the hold is of; false where it does not fit.
bool hold_name(const char* name);

// Whether `st` is the file the hold has locked.
bool st_is_held(const struct stat& st);

// Closes the list file's descriptor, if the hold keeps one.
void close_held();

// Holding a name that leads to nothing lockable: no file yet, a pipe or a
// device (held open, this process would become its own reader), or a file
// system without locks.
void hold_nothing(const char* name, bool shared, bool absent);

// A descriptor kept across calls is never 0, 1 or 2: with standard output
// closed, the list would be opened as descriptor 1, and a report printed
// meanwhile would land in it. The descriptor to keep, fd itself or a copy
// of it (fd then closed); -1 with errno where no copy can be made.
int above_standard_streams(int fd);

}  // namespace slist_detail

#endif  // SLIST_HOLD_STEPS_H_
