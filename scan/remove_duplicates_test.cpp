// The one-pass scan held to the pairwise walk that the rules describe: the
// same report, the same table and the same count, on tables built to hit the
// edges of the table and of the hash table's buckets, with the multiplier of
// this process and with ones that crowd every key into one bucket, and on
// many random tables.
#include "scan/remove_duplicates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <slist/slist.h>

#include "bench/crafted_keys.h"
#include "testing/pairwise_scan.h"
#include "testing/run_dedup.h"

namespace {

struct outcome {
  std::string report;
  std::string table;
  int removed;
};

template <typename Scan>
outcome run(Scan scan, const slist_entry (&table)[SLIST_SIZE]) {
  static report out;
  report_start(out, -1);
  std::memcpy(slist_table, table, sizeof slist_table);
  int removed = scan(out);
  return {std::string(out.text, out.length),
          std::string(reinterpret_cast<const char*>(slist_table), sizeof slist_table), removed};
}

// Multipliers that crowd keys into few buckets: with 1, every key below
// 2^22 lands in the first; with 2^31 + 1, only the low bit and the top ten
// bits count.
constexpr uint32_t kCrowding[] = {1u, 0x80000001u};

// Runs the one-pass scan on `table`, with this process's multiplier and
// with crowding ones, and checks each against the pairwise walk. Returns
// the walk's outcome.
outcome expect_same_as_pairwise(const slist_entry (&table)[SLIST_SIZE]) {
  outcome pairwise = run(remove_duplicates_pairwise, table);
  auto expect_same = [&](const outcome& o) {
    EXPECT_EQ(o.removed, pairwise.removed);
    EXPECT_EQ(o.report, pairwise.report);
    EXPECT_TRUE(o.table == pairwise.table) << "the tables differ after the scans";
  };
  {
    SCOPED_TRACE("this process's multiplier");
    expect_same(run(remove_duplicates, table));
  }
  for (uint32_t multiplier : kCrowding) {
    SCOPED_TRACE(testing::Message() << "multiplier " << multiplier);
    expect_same(run([=](report& r) { return remove_duplicates_hashed(r, multiplier); }, table));
    SCOPED_TRACE("no walk allowed");
    expect_same(run(
        [=](report& r) {
          return remove_duplicates_with(r, {multiplier, multiplier, 0, kHashedTries});
        },
        table));
  }
  SCOPED_TRACE("the sorting pass alone");
  expect_same(run(
      [](report& r) {
        return remove_duplicates_with(r, {1, 1, kWalkBudget, 0});
      },
      table));
  return pairwise;
}

// A hashed pass takes the hash table for clean when the process has made no
// pass, as a static starts out zero, and every pass that writes to it must
// have a later hashed pass clear it. Here a sorting pass is the process's
// first, and a hashed pass follows, in a new run of this binary that runs
// this test alone (the "threadsafe" style of a death test), whatever tests
// ran in this process before it. Cross-built, the binary runs under an
// emulator that cannot start it again: there the test relies on CTest, which
// runs each test in a process of its own.
TEST(FirstPassOfAProcess, SortingPassThenHashedPass) {
  static slist_entry table[SLIST_SIZE];
  for (int i = 0; i < SLIST_SIZE; ++i) {
    table[i] = {static_cast<uint32_t>(i % 300 + 1), static_cast<uint32_t>(i), i};
  }
  const outcome pairwise = run(remove_duplicates_pairwise, table);
  // Says on standard error how the passes differ from the pairwise walk.
  auto passes_match = [&] {
    bool same = true;
    for (const scan_settings settings : {scan_settings{1, 1, kWalkBudget, 0},
                                         scan_settings{0x2545F491u, 0x2545F491u, kWalkBudget, 1}}) {
      const char* pass =
          settings.hashed_tries == 0 ? "the sorting pass" : "the hashed pass after it";
      scan_passes passes{};
      const outcome o =
          run([&](report& r) { return remove_duplicates_with(r, settings, &passes); }, table);
      if (passes.hashed != settings.hashed_tries || passes.sorted != (settings.hashed_tries == 0)) {
        std::fprintf(stderr, "%s: not the passes asked for\n", pass);
        same = false;
      }
      if (o.removed != pairwise.removed || o.report != pairwise.report ||
          o.table != pairwise.table) {
        std::fprintf(stderr, "%s: removed %d, not %d, or another report or table\n", pass,
                     o.removed, pairwise.removed);
        same = false;
      }
    }
    return same;
  };
  if (programs_run_under_emulator()) {
    EXPECT_TRUE(passes_match());
    return;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(passes_match() ? 0 : 1), testing::ExitedWithCode(0), "");
}

class OnePassScan : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(table, 0, sizeof table); }
  slist_entry table[SLIST_SIZE];
};

TEST_F(OnePassScan, ReportsInOrderOfKeptThenRemoved) {
  table[1] = {5, 0, 0};
  table[2] = {6, 0, 0};
  table[3] = {5, 0, 0};
  table[4] = {6, 0, 0};
  table[900] = {5, 0, 0};
  outcome o = expect_same_as_pairwise(table);
  EXPECT_EQ(o.report, "Duplicate of 1 at 3.\nDuplicate of 1 at 900.\nDuplicate of 2 at 4.\n");
  EXPECT_EQ(o.removed, 3);
}

TEST_F(OnePassScan, PairsAtEveryPositionOfTheTableEdges) {
  // Every first index of a 16-entry window against later ones and the last
  // entry, and the ends of the 64-entry words that mark repeated keys.
  std::vector<int> firsts = {62, 63, 64, 65, 127, 128, 959, 960, 998};
  for (int i = 0; i < 16; ++i) firsts.push_back(i);
  for (int i : firsts) {
    for (int j : {i + 1, i + 2, i + 3, i + 4, i + 7, i + 8, i + 9, i + 12, SLIST_SIZE - 1}) {
      if (j <= i || j >= SLIST_SIZE) continue;
      SCOPED_TRACE(testing::Message() << i << " and " << j);
      std::memset(table, 0, sizeof table);
      table[i] = {0xABCDu, 0x1u, 1};
      table[j] = {0xABCDu, 0x2u, 2};
      outcome o = expect_same_as_pairwise(table);
      EXPECT_EQ(o.report, "Duplicate of " + std::to_string(i) + " at " + std::to_string(j) + ".\n");
    }
  }
}

// Keys alike in all but one byte are different keys, whichever byte it
// is: the sorting pass sorts on all four, and a key's copies on either side
// of such a key are still found.
TEST_F(OnePassScan, KeysThatDifferInOneByteOnly) {
  constexpr uint32_t kKey = 0x12345678u;
  for (int byte = 0; byte < 4; ++byte) {
    SCOPED_TRACE(testing::Message() << "byte " << byte);
    const uint32_t other = kKey ^ (0x80u << (8 * byte));
    std::memset(table, 0, sizeof table);
    table[0] = {kKey, 0, 0};
    table[1] = {other, 0, 1};
    table[2] = {kKey, 0, 2};
    table[3] = {other, 0, 3};
    outcome o = expect_same_as_pairwise(table);
    EXPECT_EQ(o.report, "Duplicate of 0 at 2.\nDuplicate of 1 at 3.\n");
  }
}

TEST_F(OnePassScan, FlagsAndStampsEqualToAKeyAreNotKeys) {
  // Only the keys count, not the other words of a record.
  for (int i = 0; i < SLIST_SIZE; ++i) table[i] = {0, 77, 77};
  table[10] = {77, 77, 77};
  table[20] = {78, 77, 77};
  outcome o = expect_same_as_pairwise(table);
  EXPECT_EQ(o.removed, 0);
}

TEST_F(OnePassScan, FreeEntriesAmongUsedOnesAreNeverReported) {
  for (int i = 0; i < SLIST_SIZE; i += 3) table[i] = {static_cast<uint32_t>(i % 7 + 1), 0, 0};
  outcome o = expect_same_as_pairwise(table);
  EXPECT_EQ(o.removed, 334 - 7);
}

// A free entry's key hashes to the first bucket, and under multiplier 1 so
// do small keys: a free entry that comes first in that bucket stays in its
// list, and the keys after it are still found past it, the free entries
// after it never.
TEST_F(OnePassScan, FreeEntriesInTheBucketOfSmallKeys) {
  const slist_entry entries[] = {{0xFFFFFFFFu, 1, 1}, {0, 0xFFFF0003u, 7}, {3, 0, 0},
                                 {0xFFFFFFFFu, 0, 0}, {0, 0, 0},           {3, 1, 1},
                                 {0, 5, 5},           {2, 0, 0},           {3, 0, 0}};
  std::memcpy(table, entries, sizeof entries);
  outcome o = expect_same_as_pairwise(table);
  EXPECT_EQ(o.report, "Duplicate of 0 at 3.\nDuplicate of 2 at 5.\nDuplicate of 2 at 8.\n");
  EXPECT_EQ(o.removed, 3);
}

// A repeated key's entries one after another are linked a few at a time:
// runs of every length up to a few steps, broken by another key or a free
// entry, or reaching the table's end.
TEST_F(OnePassScan, RunsOfARepeatedKeyOfEveryLengthAndEnd) {
  for (int length = 1; length <= 10; ++length) {
    for (int before_end = 0; before_end <= 5; ++before_end) {
      for (uint32_t after : {0u, 9u}) {
        SCOPED_TRACE(testing::Message() << "run of " << length << ", " << before_end
                                        << " before the end, then key " << after);
        for (int i = 0; i < SLIST_SIZE; ++i) table[i] = {static_cast<uint32_t>(i + 100), 0, 0};
        table[3] = {7, 0, 0};
        table[500] = {7, 0, 0};  // the run's key repeats before the run
        const int end = SLIST_SIZE - before_end;
        for (int i = end - length; i < end; ++i) table[i] = {7, 0, 0};
        if (end < SLIST_SIZE) table[end] = {after, 0, 0};
        outcome o = expect_same_as_pairwise(table);
        EXPECT_EQ(o.removed, length + 1);
      }
    }
  }
}

TEST_F(OnePassScan, OneKeyEverywhere) {
  for (int i = 0; i < SLIST_SIZE; ++i) table[i] = {0xFFFFFFFFu, 0xFFFF0000u, i};
  outcome o = expect_same_as_pairwise(table);
  EXPECT_EQ(o.removed, SLIST_SIZE - 1);
  EXPECT_TRUE(o.report.starts_with("Duplicate of 0 at 1.\nDuplicate of 0 at 2.\n")) << o.report;
}

TEST_F(OnePassScan, RandomTablesOfEveryDensity) {
  std::mt19937 random(20261222);
  for (uint32_t key_range : {1u, 2u, 3u, 8u, 50u, 400u, 1000u, 100000u, 0xFFFFFFFFu}) {
    for (double free_share : {0.0, 0.3, 0.9}) {
      for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(testing::Message()
                     << "keys 1.." << key_range << ", free " << free_share << ", round " << round);
        std::uniform_int_distribution<uint32_t> key(1, key_range);
        std::uniform_int_distribution<uint32_t> bits;
        std::bernoulli_distribution is_free(free_share);
        for (slist_entry& e : table) {
          e = {is_free(random) ? 0 : key(random), bits(random), static_cast<int32_t>(bits(random))};
        }
        expect_same_as_pairwise(table);
      }
    }
  }
}

// Which passes the scan makes, on lists that crowd the buckets under the
// first multiplier, under both, or under none; each ends as the pairwise
// walk does.
TEST(ScanPasses, RestartAndSortingPassOnlyWhereTheBucketsCrowd) {
  struct example {
    const char* name;
    uint32_t (*key)(int i);
    scan_settings settings;
    scan_passes expected;
  };
  auto crafted = [](int i) { return i % 5 == 4 ? crafted_key(i / 5) : crafted_key(i); };
  // 700 keys below 2^21, scattered: consecutive ones would be spread
  // evenly by almost any multiplier, and never share a bucket.
  auto small = [](int i) {
    uint32_t h = static_cast<uint32_t>(i % 700 + 1) * 0x9E3779B9u;
    h = (h ^ (h >> 15)) * 0x85EBCA6Bu;
    return ((h ^ (h >> 13)) & 0x1FFFFFu) | 1u;
  };
  auto spread = [](int i) { return static_cast<uint32_t>(i % 700 + 1) << 21; };
  // A second multiplier that spreads evenly spaced and scattered keys alike.
  constexpr uint32_t kSpreading = 0x2545F491u;
  const example examples[] = {
      // Every key in one bucket of the first multiplier, evenly spaced
      // under the next.
      {"made against the multiplier",
       crafted,
       {kFixedMultiplier, kSpreading, kWalkBudget, 2},
       {2, false}},
      // Multiplier 1 puts every key below 2^21 in the first bucket.
      {"small keys, multiplier 1", small, {1, kSpreading, kWalkBudget, 2}, {2, false}},
      {"small keys, multiplier 1, no walk", small, {1, kSpreading, 0, 2}, {2, true}},
      {"small keys, multiplier 1, one try", small, {1, kSpreading, kWalkBudget, 1}, {1, true}},
      {"keys a bucket apart, multiplier 1", spread, {1, 1, kWalkBudget, 2}, {1, false}},
      {"keys a bucket apart, multiplier 1, no walk", spread, {1, 1, 0, 2}, {1, false}},
  };
  static slist_entry table[SLIST_SIZE];
  for (const example& e : examples) {
    SCOPED_TRACE(e.name);
    for (int i = 0; i < SLIST_SIZE; ++i) table[i] = {e.key(i), static_cast<uint32_t>(i), i};
    outcome pairwise = run(remove_duplicates_pairwise, table);
    scan_passes passes{};
    outcome o =
        run([&](report& r) { return remove_duplicates_with(r, e.settings, &passes); }, table);
    EXPECT_EQ(passes.hashed, e.expected.hashed);
    EXPECT_EQ(passes.sorted, e.expected.sorted);
    EXPECT_EQ(o.removed, pairwise.removed);
    EXPECT_EQ(o.report, pairwise.report);
    EXPECT_TRUE(o.table == pairwise.table) << "the tables differ after the scans";
  }
}

TEST(ScanPasses, NoPassOverAFreeTable) {
  static slist_entry table[SLIST_SIZE];
  scan_passes passes{1, true};
  outcome o = run(
      [&](report& r) {
        return remove_duplicates_with(r, {1, 1, 0, 2}, &passes);
      },
      table);
  EXPECT_EQ(o.removed, 0);
  EXPECT_EQ(passes.hashed, 0);
  EXPECT_FALSE(passes.sorted);
}

}  // namespace
