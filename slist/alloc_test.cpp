// Slot allocation: which entry is handed out, what happens to it, and the
// stamp it gets from the clock.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include <slist/slist.h>

#include "slist/sys.h"

namespace {

// Each test sets up the global slist_table by hand, drives slist_alloc or slist_oldest, then looks
// at the entry picked and what was written to it. The fixture swaps the clock in slist_sys for a
// settable one, so expected stamps are exact numbers. Table and clock hook are both shared by the
// whole process, so SetUp resets them before each test and TearDown puts the real clock back.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Kept at namespace scope because the fake clock is a lambda without captures, which can reach its
// reading no other way.
time_t g_now = 0;

class Allocation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(slist_table, 0, sizeof slist_table);
    set_clock(1700000000);
    slist_sys.time = [](time_t* out) {
      if (out != nullptr) *out = g_now;
      return g_now;
    };
  }
  void TearDown() override { slist_sys = slist_sys_real; }

  static void set_clock(time_t now) { g_now = now; }

  // Every entry used, with key i + 1 and stamp 1000 + i unless given.
  static void fill_used() {
    // Stamps run from 1000 to 1999 and no key is 0, so slist_alloc finds no free entry and falls
    // back to slist_oldest, which gives entry 0.
    for (int i = 0; i < SLIST_SIZE; ++i) {
      slist_table[i] = {static_cast<uint32_t>(i + 1), 0x00010001u, 1000 + i};
    }
  }
};

TEST_F(Allocation, FreshTableHandsOutEntryZeroAndAgainUntilAKeyIsSet) {
  slist_table[0].flags = 0xFFFFFFFFu;
  EXPECT_EQ(slist_alloc(), 0);
  EXPECT_EQ(slist_table[0].key, 0u) << "allocation does not set the key";
  EXPECT_EQ(slist_table[0].flags, 0u);
  EXPECT_EQ(slist_table[0].stamp, 1700000000);

  set_clock(1700000005);
  EXPECT_EQ(slist_alloc(), 0) << "still free, so handed out again";
  EXPECT_EQ(slist_table[0].stamp, 1700000005);

  slist_set_key(0, 42);
  EXPECT_EQ(slist_alloc(), 1);
}

TEST_F(Allocation, LowestFreeEntryComesFirstWhateverTheStamps) {
  // Used entries 0 to 2 are older than free entry 3, and free entry 4 is older still, so a choice
  // by age would not give 3.
  for (int i = 0; i < 3; ++i) slist_table[i] = {static_cast<uint32_t>(i + 1), 0, -100};
  slist_table[3] = {0, 0x5u, kMax};  // free, with the newest stamp
  slist_table[4] = {0, 0, kMin};
  EXPECT_EQ(slist_alloc(), 3);
  EXPECT_EQ(slist_table[3].flags, 0u);
  EXPECT_EQ(slist_table[3].stamp, 1700000000);
  EXPECT_EQ(slist_table[0].stamp, -100) << "used entries are not touched";
}

TEST_F(Allocation, FullTableReusesTheOldestLowestIndexOnTies) {
  fill_used();
  // Both stamps lie below the 1000 that fill_used starts from. The scan replaces its candidate
  // only for a strictly smaller stamp, so 17 stays ahead of 640.
  slist_table[17].stamp = 5;
  slist_table[640].stamp = 5;
  EXPECT_EQ(slist_oldest(), 17);
  EXPECT_EQ(slist_alloc(), 17);
  EXPECT_EQ(slist_table[17].key, 18u) << "the old key stays until the caller replaces it";
  EXPECT_EQ(slist_table[17].flags, 0u);
  EXPECT_EQ(slist_table[17].stamp, 1700000000);
  EXPECT_EQ(slist_oldest(), 640) << "the entry just stamped is now among the newest";
  EXPECT_EQ(slist_alloc(), 640);
}

TEST_F(Allocation, StampsCompareAsSignedNumbers) {
  struct oldest_case {
    const char* name;
    std::vector<std::pair<int, int32_t>> used;  // index, stamp
    int oldest;
  };
  const std::vector<oldest_case> cases = {
      {"stamp 0 is older than any stamp after 1970", {{2, 1700000000}, {8, 0}, {9, 1}}, 8},
      {"a negative stamp is older than 0", {{1, 0}, {5, -1}, {7, kMax}}, 5},
      {"the smallest stamp of all", {{0, kMax}, {3, kMin}, {4, kMin + 1}}, 3},
      {"one used entry", {{999, kMax}}, 999},
  };
  for (const oldest_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(slist_table, 0, sizeof slist_table);
    for (auto [index, stamp] : c.used) slist_table[index] = {7, 0, stamp};
    EXPECT_EQ(slist_oldest(), c.oldest);
  }
}

TEST_F(Allocation, NoUsedEntryMeansNoOldestEvenWithStampedFreeEntries) {
  slist_table[0] = {0, 0x3u, kMin};
  slist_table[500] = {0, 0, -5};
  EXPECT_EQ(slist_oldest(), SLIST_NONE);
}

TEST_F(Allocation, ClockOutsideTheStampRangeSaturates) {
  struct clock_case {
    time_t reading;
    int32_t stamp;
  };
  std::vector<clock_case> cases = {
      {0, 0},
      {-1, -1},
      {kMax, kMax},
      {kMin, kMin},
  };
  // With a 32-bit time_t these readings cannot exist, and the additions would overflow.
  if constexpr (sizeof(time_t) > sizeof(int32_t)) {
    cases.push_back({time_t{kMax} + 1, kMax});  // 2038-01-19 03:14:08 UTC
    cases.push_back({std::numeric_limits<time_t>::max(), kMax});
    cases.push_back({time_t{kMin} - 1, kMin});
    cases.push_back({std::numeric_limits<time_t>::min(), kMin});
  }
  for (const clock_case& c : cases) {
    SCOPED_TRACE(static_cast<long long>(c.reading));
    // Refilled for each case, since the previous allocation restamped entry 0 and a late stamp
    // there would make entry 1 the oldest.
    fill_used();
    set_clock(c.reading);
    int index = slist_alloc();
    ASSERT_EQ(index, 0) << "every stamp in the table is 1000 or more, and entry 0 the oldest";
    EXPECT_EQ(slist_table[index].stamp, c.stamp);
  }
}

TEST_F(Allocation, EntryStampedAfter2038IsNotTheNextOneReused) {
  if constexpr (sizeof(time_t) > sizeof(int32_t)) {
    fill_used();
    // Cut to 32 bits this reading would be -2147483549, older than every other stamp. Held at kMax
    // instead, it leaves entry 1, stamped 1001, as the oldest.
    set_clock(time_t{kMax} + 100);
    ASSERT_EQ(slist_alloc(), 0);
    EXPECT_EQ(slist_oldest(), 1) << "a wrapped, negative stamp would make entry 0 the oldest";
  }
}

TEST_F(Allocation, RealClockStampsNow) {
  slist_sys.time = slist_sys_real.time;
  time_t before = std::time(nullptr);
  int index = slist_alloc();
  time_t after = std::time(nullptr);
  // The bounds are inclusive because the clock counts whole seconds, so all three readings are
  // often equal.
  EXPECT_GE(slist_table[index].stamp, before);
  EXPECT_LE(slist_table[index].stamp, after);
}

}  // namespace
