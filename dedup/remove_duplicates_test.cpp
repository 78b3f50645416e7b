// The one-pass scan held to the pairwise walk that the rules describe: the
// same report, the same table and the same count, on tables built to hit the
// edges of the table and of the hash table's buckets, with the multiplier of
// this process and with ones that crowd every key into one bucket, and on
// many random tables.
#include "dedup/remove_duplicates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <slist/slist.h>

#include "testing/pairwise_scan.h"

namespace {

struct outcome {
  std::string report;
  std::string table;
  int removed;
};

template <typename Scan>
outcome run(Scan scan, const slist_entry (&table)[SLIST_SIZE]) {
  static report out;
  report_start(out);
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
  }
  return pairwise;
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

}  // namespace
