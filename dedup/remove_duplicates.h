// The duplicate scan over the slot table.
#ifndef DEDUP_REMOVE_DUPLICATES_H_
#define DEDUP_REMOVE_DUPLICATES_H_

#include <cstdint>

#include "dedup/report.h"

// Clears, all three fields, every entry of slist_table whose key repeats the
// key of a lower-numbered entry, and reports "Duplicate of I at J." for each,
// ordered by I, then J. The first entry of each group of equal keys stays as
// it was, and free entries are never looked at twice. Returns the number
// cleared.
//
// One pass groups the entries by key through a hash table, so the work grows
// with the number of entries, not with the number of pairs. The hash is
// multiply-shift with a multiplier chosen anew in each process: keys that
// crowd one bucket under one multiplier are spread by another, and no list
// file can be made to be slow without knowing it.
int remove_duplicates(report& out);

// The same with a given odd multiplier, for tests and benchmarks that need
// one that stays put.
int remove_duplicates_hashed(report& out, uint32_t multiplier);

#endif  // DEDUP_REMOVE_DUPLICATES_H_
