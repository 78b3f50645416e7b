// The pairwise duplicate scan, with lines formatted by snprintf rather than
// by the report's own code, so that the two are checked against each other.
#include "testing/pairwise_scan.h"

#include <cstdio>

#include <slist/slist.h>

int remove_duplicates_pairwise(report& out) {
  int removed = 0;
  for (int i = 0; i < SLIST_SIZE; ++i) {
    const uint32_t key = slist_table[i].key;
    // Free entries are never compared, and an entry cleared as a duplicate
    // is free by the time the walk reaches it.
    if (key == 0) continue;
    for (int j = i + 1; j < SLIST_SIZE; ++j) {
      if (slist_table[j].key != key) continue;
      const int n = std::snprintf(out.text + out.length, sizeof out.text - out.length,
                                  "Duplicate of %d at %d.\n", i, j);
      out.length += static_cast<size_t>(n);
      slist_table[j] = slist_entry{};
      ++removed;
    }
  }
  return removed;
}
