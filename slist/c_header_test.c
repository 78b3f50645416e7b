/* The header as a C program sees it: the constants are the ones the C++
 * side and the file format use, and the functions give the documented
 * results. Exits with 0, or prints what differs and exits with 1. */
#include <slist/slist.h>

#include <stdio.h>
#include <string.h>

/* Constants and sizes are checked while compiling, and the functions are then called in one
   sequence on a single table. Calls with bad arguments come first, while the table is still empty;
   a save and load round trip follows, and last a list file too short to load. Later steps build on
   earlier ones, such as the index from slist_alloc, so their order matters. */
_Static_assert(SLIST_SIZE == 1000, "a list holds 1000 entries");
_Static_assert(SLIST_NONE == -1, "no entry is -1");
_Static_assert(SLIST_TRANSIENT_FLAGS == 0xFFFF0000u, "the transient flags are bits 16 to 31");
_Static_assert(sizeof(SLIST_TRANSIENT_FLAGS) == 4, "flags are 32 bits");
_Static_assert(SLIST_HOLD_EXCLUSIVE == 0 && SLIST_HOLD_SHARED == 1, "hold kinds");
_Static_assert(SLIST_WAIT_FOREVER == -1, "no limit to the wait is -1");
_Static_assert(sizeof(slist_entry) == 12, "an entry is three 32-bit fields");
_Static_assert(sizeof slist_table == 12000, "the table is the file's 12,000 bytes");

static int failures;

/* Counts a mismatch and goes on, so one run prints every difference. */
static void expect(int got, int wanted, const char* what) {
  if (got == wanted) return;
  printf("%s: %d, not %d\n", what, got, wanted);
  ++failures;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2; /* a scratch directory of the test's own */
  char list[4096];
  char missing[4096];
  snprintf(list, sizeof list, "%s/c.dat", argv[1]);
  snprintf(missing, sizeof missing, "%s/no/such/dir/c.dat", argv[1]);

  expect(slist_load(NULL), -1, "slist_load(NULL)");
  expect(slist_save(""), -1, "slist_save(\"\")");
  expect(slist_hold(NULL, SLIST_HOLD_EXCLUSIVE, 0), -1, "slist_hold(NULL)");
  /* One past the last index; the result 0 is also the key of a free entry. */
  expect(slist_get_key(SLIST_SIZE), 0, "slist_get_key(SLIST_SIZE)");
  expect(slist_set_key(-1, 1), -1, "slist_set_key(-1)");
  expect(slist_find(12345), SLIST_NONE, "slist_find on an empty table");
  expect(slist_oldest(), SLIST_NONE, "slist_oldest on an empty table");

  expect(slist_save(missing), -1, "slist_save into a missing directory");
  int index = slist_alloc();
  /* Until its key is nonzero the entry counts as free, and slist_alloc could hand it out again. */
  expect(slist_set_key(index, 7), 0, "slist_set_key");
  expect(slist_set_flags(index, SLIST_TRANSIENT_FLAGS | 1u), 0, "slist_set_flags");
  expect(slist_hold(list, SLIST_HOLD_EXCLUSIVE, SLIST_WAIT_FOREVER), 0, "slist_hold");
  expect(slist_save(list), 0, "slist_save");
  /* Asked before the load, so it shows that the save clears these bits in the table itself:
     0xFFFF0001 becomes 1. */
  expect(slist_test_flags(index, SLIST_TRANSIENT_FLAGS), 0, "transient flags after a save");
  expect(slist_load(list), 0, "slist_load");
  slist_release();
  expect(slist_find(7), index, "slist_find after the load");
  expect(slist_kept_file() == NULL, 1, "slist_kept_file after a clean save");

  FILE* short_list = fopen(list, "wb");
  /* The file gets 5 bytes of the 12,000 a list needs. fclose is checked too, as buffered bytes may
     fail to be written only then. */
  if (short_list == NULL || fputs("short", short_list) < 0 || fclose(short_list) != 0) return 2;
  expect(slist_load(list), -1, "slist_load of a short list");
  expect(slist_save(list), 32, "slist_save after a failed load");
  return failures == 0 ? 0 : 1;
}
