// Slot allocation: a free entry if there is one, else the oldest used entry.
#include <slist/slist.h>

#include <ctime>
#include <limits>

#include "slist/sys.h"

namespace {

// Stamps are signed 32-bit seconds. A clock past 2038-01-19 03:14:07 UTC
// would wrap to a negative stamp and make a fresh entry look like the oldest,
// so the reading is held at the ends of the range instead.
int32_t stamp_now() {
  constexpr time_t kLatest = std::numeric_limits<int32_t>::max();
  constexpr time_t kEarliest = std::numeric_limits<int32_t>::min();
  time_t now = slist_sys.time(nullptr);
  if (now > kLatest) return static_cast<int32_t>(kLatest);
  if (now < kEarliest) return static_cast<int32_t>(kEarliest);
  return static_cast<int32_t>(now);
}

}  // namespace

int slist_oldest() {
  int oldest = SLIST_NONE;
  for (int i = 0; i < SLIST_SIZE; ++i) {
    if (slist_table[i].key == 0) continue;
    // Strictly older only, so the lowest index wins a tie.
    if (oldest == SLIST_NONE || slist_table[i].stamp < slist_table[oldest].stamp) oldest = i;
  }
  return oldest;
}

int slist_alloc() {
  int index = slist_find(0);
  if (index == SLIST_NONE) index = slist_oldest();
  if (index != SLIST_NONE) {
    slist_clear_flags(index, 0xFFFFFFFFu);
    slist_set_stamp(index, stamp_now());
  }
  return index;
}
