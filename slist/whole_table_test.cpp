// The flags' sweep, each way it may go, held to the rule it keeps: every
// entry's transient flags cleared, every other bit left as it was, and the
// answer whether the table is now all free exactly right.
#include "slist/whole_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <slist/slist.h>

namespace {

using slist_detail::drop_transient_flags_narrow;
using slist_detail::drop_transient_flags_wide;
using slist_detail::has_wide_vectors;

using table = std::vector<slist_entry>;

// The rule, an entry at a time.
table swept(table t) {
  for (slist_entry& e : t) e.flags &= ~SLIST_TRANSIENT_FLAGS;
  return t;
}

bool all_free(const table& t) {
  for (const slist_entry& e : t) {
    if (e.key != 0 || e.flags != 0 || e.stamp != 0) return false;
  }
  return true;
}

// Tables that put set bits at every lane of the vectors and on both sides
// of each step's edges: one transient flag alone, one kept flag alone, high
// bits in a key and a stamp (which no sweep may take for flags), and random
// tables of every density.
std::vector<table> cases() {
  std::vector<table> all;
  all.emplace_back(SLIST_SIZE, slist_entry{0, 0, 0});
  for (size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 39u, 40u, 41u, 500u, 998u, 999u}) {
    table t(SLIST_SIZE, slist_entry{0, 0, 0});
    t[i].flags = 0x80010000u;
    all.push_back(t);
    t[i].flags = 0x00000001u;
    all.push_back(t);
    t[i] = {0xFFFF0000u, 0, -1};
    all.push_back(t);
  }
  std::mt19937 random(20270101);
  std::uniform_int_distribution<uint32_t> bits;
  for (double used_share : {0.0, 0.01, 0.5, 1.0}) {
    for (int round = 0; round < 4; ++round) {
      table t(SLIST_SIZE);
      std::bernoulli_distribution used(used_share);
      for (slist_entry& e : t) {
        e = {used(random) ? bits(random) : 0, bits(random) & (round % 2 == 0 ? ~0u : 0xFFFF0000u),
             round < 2 ? static_cast<int32_t>(bits(random)) : 0};
      }
      all.push_back(t);
    }
  }
  return all;
}

void expect_sweep_keeps_the_rule(bool (*sweep)()) {
  for (const table& before : cases()) {
    std::memcpy(slist_table, before.data(), sizeof slist_table);
    const bool free = sweep();
    const table after(slist_table, slist_table + SLIST_SIZE);
    const table expected = swept(before);
    EXPECT_EQ(free, all_free(expected));
    EXPECT_EQ(std::memcmp(after.data(), expected.data(), sizeof slist_table), 0)
        << "the table differs from the rule's";
  }
}

TEST(FlagsSweep, OverSixteenByteVectors) {
  expect_sweep_keeps_the_rule(drop_transient_flags_narrow);
}

#if defined(__x86_64__)
TEST(FlagsSweep, OverThirtyTwoByteVectors) {
  if (!has_wide_vectors()) GTEST_SKIP() << "this processor has no 32-byte vectors for a program";
  expect_sweep_keeps_the_rule(drop_transient_flags_wide);
}
#endif

}  // namespace
