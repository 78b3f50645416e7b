// Finding repeated keys in one pass: a hash table from key to the first
// entry holding it, and for each such entry a list of the later ones.
#include "dedup/remove_duplicates.h"

#include <bit>
#include <climits>
#include <cstring>
#include <ctime>

#include <slist/slist.h>

namespace {

// Twice as many buckets as entries: a walk along one is short.
constexpr int kBucketBits = 11;
constexpr int kBuckets = 1 << kBucketBits;
constexpr int kWords = (SLIST_SIZE + 63) / 64;

// Multiply-shift with a random odd multiplier makes any two keys share a
// bucket with a chance of at most 2 in kBuckets, so for any list the walks
// along the buckets cover under 500 keys on average, and more than
// kWalkBudget for at most one multiplier in four. Lists of evenly spaced keys
// (1, 2, 3, ... or any other step) come closest: about two multipliers in a
// hundred crowd them. A pass that walks further than that starts again with
// another multiplier; the last try goes on to the end whatever the walk.
constexpr unsigned kWalkBudget = 2 * SLIST_SIZE;
constexpr int kTries = 4;

// Entry indices; kNone ends a bucket's list.
using entry_index = uint16_t;
constexpr entry_index kNone = 0xFFFF;
static_assert(SLIST_SIZE < kNone);

struct key_groups {
  entry_index bucket[kBuckets];            // the first entry of a key in each bucket
  entry_index next_key[SLIST_SIZE];        // from a first entry: the next key's in its bucket
  entry_index next_duplicate[SLIST_SIZE];  // from an entry: the next one with its key
  entry_index last[SLIST_SIZE];            // from a first entry: the last one with its key
  uint64_t repeated[kWords];               // the first entries whose key repeats, a bit each
};
key_groups g_groups;  // static, so that no run allocates

// Whether the sixteen entries from `e` on are all free.
bool sixteen_free(const slist_entry* e) {
  uint32_t keys = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) keys |= e[i].key;
  return keys == 0;
}

// The first used entry after the free entry `at`, or SLIST_SIZE. Lists
// often hold long runs of free entries, which are passed over sixteen at a
// time.
size_t next_used_after_free(size_t at) {
  ++at;
  while (at + 16 <= SLIST_SIZE && sixteen_free(&slist_table[at])) at += 16;
  while (at < SLIST_SIZE && slist_table[at].key == 0) ++at;
  return at;
}

// Links every used entry from `from` on to the first entry with its key.
// False when the walks along the buckets went further than `budget` keys.
[[gnu::noinline]] bool group_keys(key_groups& g, size_t from, uint32_t multiplier,
                                  unsigned budget) {
  std::memset(g.bucket, 0xFF, sizeof g.bucket);
  std::memset(g.repeated, 0, sizeof g.repeated);
  unsigned walked = 0;
  for (size_t j = from; j < SLIST_SIZE; ++j) {
    const uint32_t key = slist_table[j].key;
    if (key == 0) {
      j = next_used_after_free(j) - 1;
      continue;
    }
    entry_index& head = g.bucket[(key * multiplier) >> (32 - kBucketBits)];
    unsigned first = head;
    while (first != kNone && slist_table[first].key != key) {
      if (++walked > budget) return false;
      first = g.next_key[first];
    }
    if (first == kNone) {
      g.next_key[j] = head;
      head = static_cast<entry_index>(j);
      g.last[j] = static_cast<entry_index>(j);
      continue;
    }
    const unsigned last = g.last[first];
    if (last == first) g.repeated[first / 64] |= uint64_t{1} << (first % 64);
    g.next_duplicate[last] = static_cast<entry_index>(j);
    g.last[first] = static_cast<entry_index>(j);
  }
  return true;
}

// Reports and clears every entry linked to a first one, in the order of the
// first entries, and of the later ones within each.
[[gnu::noinline]] int report_and_clear(report& out, const key_groups& g) {
  int removed = 0;
  for (unsigned w = 0; w < kWords; ++w) {
    for (uint64_t bits = g.repeated[w]; bits != 0; bits &= bits - 1) {
      const unsigned first = w * 64 + static_cast<unsigned>(std::countr_zero(bits));
      report_kept(out, static_cast<int>(first));
      const unsigned last = g.last[first];
      for (unsigned n = first; n != last;) {
        n = g.next_duplicate[n];
        report_removed(out, static_cast<int>(n));
        slist_table[n] = slist_entry{};
        ++removed;
      }
    }
  }
  return removed;
}

// The finalizer of splitmix64: every bit of the result depends on every bit
// of `x`.
uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

uint32_t odd(uint64_t x) { return static_cast<uint32_t>(x) | 1u; }

// A multiplier no one can know before the run: the clock's nanoseconds and
// where the stack landed, mixed.
uint32_t multiplier_for_this_process() {
  static uint32_t chosen = 0;
  if (chosen == 0) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    chosen =
        odd(mix(static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 32) ^
                reinterpret_cast<uintptr_t>(&now)));
  }
  return chosen;
}

}  // namespace

int remove_duplicates_hashed(report& out, uint32_t multiplier) {
  const size_t from = slist_table[0].key != 0 ? 0 : next_used_after_free(0);
  if (from == SLIST_SIZE) return 0;  // nothing used, nothing to group
  for (int tries = 1;; ++tries) {
    const unsigned budget = tries < kTries ? kWalkBudget : UINT_MAX;
    if (group_keys(g_groups, from, multiplier, budget)) break;
    multiplier = odd(mix(multiplier));
  }
  return report_and_clear(out, g_groups);
}

int remove_duplicates(report& out) {
  return remove_duplicates_hashed(out, multiplier_for_this_process());
}
