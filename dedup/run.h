// One run of dedup, from loading the list to the exit status.
#ifndef DEDUP_RUN_H_
#define DEDUP_RUN_H_

#include "tool_support/exit_status.h"
#include "tool_support/list_defaults.h"

// Holds the list `list` (see slist_hold), loads it, removes the entries with
// repeated keys, reports on standard output, saves the list, releases it
// and returns the exit status. A dry run holds the list shared, reports the
// same removals and saves nothing. A run that another process keeps waiting
// longer than `wait_ms` gives up as a failed load, and says why on standard
// error. Standard output is closed at the end, so that a late write error is
// seen; a report that could not be written is also said on standard error.
// The lines that name the list name it as given. A quiet run keeps the
// report of removals and the total to itself; the lines of a failure are
// printed all the same.
int dedup_run(const char* list = kDefaultList, bool dry_run = false, int wait_ms = kDefaultWaitMs,
              bool quiet = false);

#endif  // DEDUP_RUN_H_
