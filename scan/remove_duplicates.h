// The duplicate scan over the slot table.
#ifndef SCAN_REMOVE_DUPLICATES_H_
#define SCAN_REMOVE_DUPLICATES_H_

#include <cstdint>

#include <slist/slist.h>

#include "scan/report.h"

// Clears, all three fields, every entry of slist_table whose key repeats the
// key of a lower-numbered entry, and reports "Duplicate of I at J." for each,
// ordered by I, then J. The first entry of each group of equal keys stays as
// it was, and free entries are never looked at twice. Returns the number
// cleared.
//
// One pass groups the entries by key through a hash table, so the work grows
// with the number of entries, not with the number of pairs. The hash is
// multiply-shift with a multiplier drawn from the kernel's random bytes for
// each process: keys that crowd one bucket under one multiplier are spread
// by another, and no list file can be made to be slow without knowing it.
// A pass whose walks along the buckets go too far starts again with another
// multiplier; after that, a pass that sorts the keys finishes the job at a
// cost that no list can raise.
int remove_duplicates(report& out);

// How far the walks along the buckets may go in a hashed pass, in keys
// passed over, before it gives up: twice the table, a small share of what
// a crowded pass would cost.
inline constexpr unsigned kWalkBudget = 2 * SLIST_SIZE;

// Hashed passes before the sorting pass: the second has a fresh multiplier.
inline constexpr int kHashedTries = 2;

// The same with a given odd multiplier for the first pass (and one derived
// from it for the second), for tests and benchmarks that need them to stay
// put.
int remove_duplicates_hashed(report& out, uint32_t multiplier);

// And with given multipliers, walk budget and number of hashed passes (at
// most kHashedTries), saying which passes it made: tests use it to reach the
// later passes on purpose.
struct scan_settings {
  uint32_t multiplier;       // odd, for the first hashed pass
  uint32_t next_multiplier;  // odd, for the second
  unsigned walk_budget;
  int hashed_tries;
};
struct scan_passes {
  int hashed;   // hashed passes tried
  bool sorted;  // whether the sorting pass finished the job
};
int remove_duplicates_with(report& out, const scan_settings& settings,
                           scan_passes* passes = nullptr);

#endif  // SCAN_REMOVE_DUPLICATES_H_
