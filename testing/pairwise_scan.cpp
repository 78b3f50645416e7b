// The pairwise duplicate scan.
#include "testing/pairwise_scan.h"

#include <slist/slist.h>

int remove_duplicates_pairwise(report& out) {
  int removed = 0;
  for (int i = 0; i < SLIST_SIZE; ++i) {
    const uint32_t key = slist_table[i].key;
    // Free entries are never compared, and an entry cleared as a duplicate
    // is free by the time the walk reaches it.
    if (key == 0) continue;
    bool reported = false;
    for (int j = i + 1; j < SLIST_SIZE; ++j) {
      if (slist_table[j].key != key) continue;
      if (!reported) report_kept(out, i);
      reported = true;
      report_removed(out, j);
      slist_table[j] = slist_entry{};
      ++removed;
    }
  }
  return removed;
}
