// The duplicate scan over the slot table.
#ifndef DEDUP_REMOVE_DUPLICATES_H_
#define DEDUP_REMOVE_DUPLICATES_H_

#include <cstdio>

// Clears, all three fields, every entry of slist_table whose key repeats the
// key of a lower-numbered entry, and writes "Duplicate of I at J." to
// `report` for each. The first entry of each group of equal keys stays as it
// was. Returns the number of entries cleared.
int remove_duplicates(FILE* report);

#endif  // DEDUP_REMOVE_DUPLICATES_H_
