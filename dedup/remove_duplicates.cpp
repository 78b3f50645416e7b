// The portable duplicate scan, and the choice of scan for this host.
#include "dedup/remove_duplicates.h"

#include <slist/slist.h>

int remove_duplicates_scalar(report& out) {
  int removed = 0;
  for (int i = 0; i < SLIST_SIZE; ++i) {
    const uint32_t key = slist_table[i].key;
    // Free entries are never compared, and an entry cleared as a duplicate
    // is free by the time the walk reaches it.
    if (key == 0) continue;
    for (int j = i + 1; j < SLIST_SIZE; ++j) {
      if (slist_table[j].key != key) continue;
      report_duplicate(out, i, j);
      slist_table[j] = slist_entry{};
      ++removed;
    }
  }
  return removed;
}

int remove_duplicates(report& out) {
#if defined(__SSE2__)
  return remove_duplicates_sse2(out);
#else
  return remove_duplicates_scalar(out);
#endif
}
