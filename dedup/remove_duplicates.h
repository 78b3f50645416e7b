// The duplicate scan over the slot table.
#ifndef DEDUP_REMOVE_DUPLICATES_H_
#define DEDUP_REMOVE_DUPLICATES_H_

#include "dedup/report.h"

// Clears, all three fields, every entry of slist_table whose key repeats the
// key of a lower-numbered entry, and reports "Duplicate of I at J." for each,
// ordered by I, then J. The first entry of each group of equal keys stays as
// it was, and free entries are never compared. Returns the number cleared.
//
// remove_duplicates takes the fastest path this host has; the others are
// there so that tests can hold them to the same results.
int remove_duplicates(report& out);
int remove_duplicates_scalar(report& out);
#if defined(__SSE2__)
int remove_duplicates_sse2(report& out);
#endif

#endif  // DEDUP_REMOVE_DUPLICATES_H_
