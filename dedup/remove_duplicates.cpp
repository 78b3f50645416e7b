// The duplicate scan: every pair of used entries compared once, in place.
#include "dedup/remove_duplicates.h"

#include <slist/slist.h>

int remove_duplicates(FILE* report) {
  int removed = 0;
  for (int i = 0; i < SLIST_SIZE; ++i) {
    const uint32_t key = slist_table[i].key;
    // Free entries are never compared, and an entry cleared as a duplicate
    // is free by the time the walk reaches it.
    if (key == 0) continue;
    for (int j = i + 1; j < SLIST_SIZE; ++j) {
      if (slist_table[j].key != key) continue;
      std::fprintf(report, "Duplicate of %d at %d.\n", i, j);
      slist_table[j] = slist_entry{};
      ++removed;
    }
  }
  return removed;
}
