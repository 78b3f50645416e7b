// The entry operations and the search by key.
#include <gtest/gtest.h>

#include <cstring>

#include <slist/slist.h>

namespace {

// Checks the single-entry operations and slist_find against the process-wide slist_table, partly
// through the functions and partly by reading the entries directly. Because the tests share that
// one table, the fixture zeroes it before each of them, so every test starts with all entries free
// and does not depend on the order they run in.
class SlotTable : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(slist_table, 0, sizeof slist_table); }
};

TEST_F(SlotTable, FreshTableFindsFreeEntryZeroAndNoKey) {
  EXPECT_EQ(slist_find(0), 0);
  EXPECT_EQ(slist_find(1), SLIST_NONE);
  EXPECT_EQ(slist_find(0xFFFFFFFFu), SLIST_NONE);
}

TEST_F(SlotTable, FindReturnsLowestMatchingIndex) {
  // The higher index is filled first, so returning the first one written would give 9 and fail.
  slist_set_key(9, 7);
  slist_set_key(4, 7);
  EXPECT_EQ(slist_find(7), 4);
  slist_set_key(0, 5);
  EXPECT_EQ(slist_find(0), 1) << "key 0 finds the lowest free entry";
}

TEST_F(SlotTable, FindComparesAllKeyBits) {
  // The two keys differ only in bit 31. A comparison that dropped it would stop at index 3 when
  // looking for 1, instead of reaching 999.
  slist_set_key(3, 0x80000001u);
  slist_set_key(999, 0x00000001u);
  EXPECT_EQ(slist_find(0x00000001u), 999);
  EXPECT_EQ(slist_find(0x80000001u), 3);
}

TEST_F(SlotTable, InvalidIndexChangesNothing) {
  // Both ends of the table hold data, so the byte comparison at the end also notices a stray clear
  // there.
  slist_set_key(999, 42);
  slist_set_flags(0, 0x00010001u);
  slist_entry before[SLIST_SIZE];
  std::memcpy(before, slist_table, sizeof before);

  // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit in an int.
  for (int index : {SLIST_NONE, -2, SLIST_SIZE, SLIST_SIZE + 1, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(slist_set_key(index, 1), -1);
    EXPECT_EQ(slist_set_flags(index, 0xFFFFFFFFu), -1);
    EXPECT_EQ(slist_clear_flags(index, 0xFFFFFFFFu), -1);
    EXPECT_EQ(slist_set_stamp(index, 12345), -1);
    EXPECT_EQ(slist_get_key(index), 0u);
    EXPECT_EQ(slist_test_flags(index, 0xFFFFFFFFu), 0);
  }
  EXPECT_EQ(std::memcmp(before, slist_table, sizeof before), 0);
}

TEST_F(SlotTable, ValidIndexOperationsChangeOnlyTheirField) {
  for (int index : {0, 1, 500, SLIST_SIZE - 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(slist_set_key(index, 0xDEADBEEFu), 0);
    EXPECT_EQ(slist_set_flags(index, 0x00000003u), 0);
    EXPECT_EQ(slist_set_stamp(index, -5), 0);
    EXPECT_EQ(slist_get_key(index), 0xDEADBEEFu);
    EXPECT_EQ(slist_table[index].key, 0xDEADBEEFu);
    EXPECT_EQ(slist_table[index].flags, 0x00000003u);
    EXPECT_EQ(slist_table[index].stamp, -5);
  }
  // Entries 2 and 998 lie beside the written entries 1 and 999.
  EXPECT_EQ(slist_table[2].key, 0u) << "neighbours stay untouched";
  EXPECT_EQ(slist_table[998].flags, 0u);
}

TEST_F(SlotTable, FlagsChangeByWholeMasks) {
  slist_set_flags(10, 0x00000001u);
  slist_set_flags(10, 0x00010000u);
  EXPECT_EQ(slist_table[10].flags, 0x00010001u) << "setting ORs the mask in";
  // An empty mask shares no bit with any flags, so the answer is 0 even though flags are set.
  EXPECT_EQ(slist_test_flags(10, 0), 0);
  EXPECT_EQ(slist_test_flags(10, 0x00010000u), 1) << "1, not the masked value";
  EXPECT_EQ(slist_test_flags(10, 0xFFFF0002u), 1) << "one shared bit is enough";
  EXPECT_EQ(slist_test_flags(10, 0x00000002u), 0);

  EXPECT_EQ(slist_clear_flags(10, SLIST_TRANSIENT_FLAGS), 0);
  EXPECT_EQ(slist_table[10].flags, 0x00000001u);
  EXPECT_EQ(slist_test_flags(10, 0x00010000u), 0);
}

TEST_F(SlotTable, KeyZeroFreesTheEntryButKeepsFlagsAndStamp) {
  slist_set_key(6, 99);
  slist_set_flags(6, 0x00000010u);
  slist_set_stamp(6, 1000);
  // Only the key decides whether an entry is free; the old flags and stamp stay until something
  // overwrites them.
  EXPECT_EQ(slist_set_key(6, 0), 0);
  EXPECT_EQ(slist_find(99), SLIST_NONE);
  EXPECT_EQ(slist_get_key(6), 0u);
  EXPECT_EQ(slist_test_flags(6, 0x00000010u), 1);
  EXPECT_EQ(slist_table[6].stamp, 1000);
}

}  // namespace
