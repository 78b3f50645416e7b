/* The consumer program again, in C: the header is C99, and the library's
 * functions have C linkage. It prints the same line as consumer.cpp, and
 * takes its turn on the list as a C caller would. */
#include <stdio.h>

#include <slist/slist.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int first = slist_alloc();
  slist_set_key(first, 42);
  int second = slist_alloc();
  slist_set_key(second, 43);
  slist_set_flags(second, 0x00010001u);
  if (slist_hold(argv[1], SLIST_HOLD_EXCLUSIVE, SLIST_WAIT_FOREVER) != 0) return 4;
  if (slist_save(argv[1]) != 0) return 1;
  slist_set_key(first, 0);
  int loaded = slist_load(argv[1]);
  slist_release();
  printf("alloc %d %d, find %d, load %d, flags %d %d\n", first, second, slist_find(43), loaded,
         slist_test_flags(second, 0x00000001u), slist_test_flags(second, 0x00010000u));
  return (slist_table[second].flags & SLIST_TRANSIENT_FLAGS) == 0 && SLIST_SIZE == 1000 ? 0 : 3;
}
