// The slot table and the operations on one entry.
#include <slist/slist.h>

// On pages of its own: 12,000 bytes touch three pages, not four.
alignas(4096) slist_entry slist_table[SLIST_SIZE];

namespace {

bool valid(int index) { return index >= 0 && index < SLIST_SIZE; }

}  // namespace

uint32_t slist_get_key(int index) { return valid(index) ? slist_table[index].key : 0; }

int slist_set_key(int index, uint32_t key) {
  if (!valid(index)) return -1;
  slist_table[index].key = key;
  return 0;
}

int slist_test_flags(int index, uint32_t mask) {
  return valid(index) && (slist_table[index].flags & mask) != 0 ? 1 : 0;
}

int slist_set_flags(int index, uint32_t mask) {
  if (!valid(index)) return -1;
  slist_table[index].flags |= mask;
  return 0;
}

int slist_clear_flags(int index, uint32_t mask) {
  if (!valid(index)) return -1;
  slist_table[index].flags &= ~mask;
  return 0;
}

int slist_set_stamp(int index, int32_t stamp) {
  if (!valid(index)) return -1;
  slist_table[index].stamp = stamp;
  return 0;
}

int slist_find(uint32_t key) {
  for (int i = 0; i < SLIST_SIZE; ++i) {
    if (slist_table[i].key == key) return i;
  }
  return SLIST_NONE;
}
