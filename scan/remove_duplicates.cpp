// Finding repeated keys in one pass: a hash table from key to the first
// entry holding it, and for each such entry a list of the later ones.
#include "scan/remove_duplicates.h"

#include <sys/auxv.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <slist/slist.h>

namespace {

// At least twice as many buckets as entries: a walk along one is short.
constexpr int kBucketBits = std::bit_width(unsigned{2 * SLIST_SIZE - 1});
constexpr int kBuckets = 1 << kBucketBits;
constexpr int kWords = (SLIST_SIZE + 63) / 64;

// Multiply-shift with a random odd multiplier makes any two keys share a
// bucket with a chance of at most 2 in kBuckets, so for any list the walks
// along the buckets cover under 500 keys on average, and more than
// kWalkBudget for at most one multiplier in four. Lists of evenly spaced keys
// (1, 2, 3, ... or any other step) come closest: about two multipliers in a
// hundred crowd them. A pass that walks further than that starts again with
// another multiplier, kHashedTries times in all (remove_duplicates.h); then a
// pass that sorts the
// keys, whose cost does not depend on them, finishes the job, so that no
// list costs much more than a few typical ones.

// Entry indices, and links in the hash table: an index plus one, so that
// zero, what a static holds before anything is written to it, links to none.
// The first pass of a process finds the table as clean as it needs it
// without clearing it, and the one added costs nothing where a link is
// followed, as it folds into the address.
using entry_index = uint16_t;
using entry_link = uint16_t;
constexpr entry_link kNone = 0;
static_assert(SLIST_SIZE < 0xFFFF);

// Placed so that a run touches as few fresh pages as its list needs: the
// buckets fill one page and the links of a list with no repeated key the
// next; the links between repeated keys' entries start a third.
struct key_groups {
  entry_link bucket[kBuckets];  // to the first entry of a key in each bucket
  // Written before `written` is read, so that the links' page is first
  // touched by a write: a page a process reads first is faulted in twice,
  // as the shared zero page and then as its own.
  uint16_t touched;
  // Whether a pass has written the arrays since they were last cleared: on
  // the links' page, which a pass over more than a few keys writes anyway.
  uint16_t written;
  entry_link next_key[SLIST_SIZE];  // from a first entry: to the next key's in its bucket
  // From a first entry: the last one with its key, or 0 while its key has
  // not repeated (entry 0 is never a later one), so that a new key costs no
  // store here.
  entry_index last[SLIST_SIZE];
  entry_index next_duplicate[SLIST_SIZE];  // from an entry: the next one with its key
};
static_assert(offsetof(key_groups, next_key) == 4096 + 2 * sizeof(uint16_t));
static_assert(offsetof(key_groups, next_duplicate) <= 2 * 4096);
alignas(4096) key_groups g_groups;  // static, so that no run allocates

// Readies the arrays a hashed pass reads before it writes: all zero, which
// they are already in a process that has made no pass. Either way each of
// their first two pages is written before anything on it is read.
void make_clean(key_groups& g) {
  g.touched = 0;
  asm volatile("" ::: "memory");  // the store first, as written
  if (g.written != 0) {
    std::memset(&g, 0, offsetof(key_groups, next_duplicate));
  } else {
    g.bucket[0] = kNone;  // as it is already
  }
  g.written = 1;
}

// The first entries whose key repeats, a bit each: 128 bytes, kept on the
// stack, whose page every run touches anyway.
struct repeated_firsts {
  uint64_t bits[kWords];
};

// The sorting pass's space, apart from the hash table's, so that a run that
// never needs it never touches its pages: each used entry as its key and
// index in one word, sorted a byte of the key at a time, and the count of
// each byte's values.
struct sort_space {
  uint64_t items[SLIST_SIZE];
  uint64_t spare[SLIST_SIZE];
  uint16_t count[4][256];
};
sort_space g_sort;

constexpr int kIndexBits = 16;

// Whether the sixteen entries from `e` on are all free.
bool sixteen_free(const slist_entry* e) {
  uint32_t keys = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) keys |= e[i].key;
  return keys == 0;
}

// The first used entry after the free entry `at`, or SLIST_SIZE. Lists
// often hold long runs of free entries, which are passed over sixteen at a
// time, and lone ones, passed over at once.
size_t next_used_after_free(size_t at) {
  ++at;
  if (at < SLIST_SIZE && slist_table[at].key != 0) return at;
  while (at + 16 <= SLIST_SIZE && sixteen_free(&slist_table[at])) at += 16;
  while (at < SLIST_SIZE && slist_table[at].key == 0) ++at;
  return at;
}

// The key the last repeated entry held, while later entries repeat it
// again, as the entries of a key that fills a list do: their links are made
// without a walk, and g.last of its first entry is brought up to date only
// when another key's repeat takes its place (see end_run), which is the
// first time anything reads it. New keys in between leave it as it is.
struct key_run {
  uint32_t key;  // 0: no run (a used entry's key is never 0)
  size_t first;  // the index of the key's first entry
  size_t last;   // the index of its last entry so far
};

// Ends a run: its first entry's last link. (Before the first repeat the run
// is all zero, and so is the link it writes, entry 0's, which nothing has
// written yet.)
void end_run(key_groups& g, const key_run& run) {
  g.last[run.first] = static_cast<entry_index>(run.last);
}

// The bucket of a key.
[[gnu::always_inline]] inline entry_link& bucket_of(key_groups& g, uint32_t key,
                                                    uint32_t multiplier) {
  return g.bucket[(key * multiplier) >> (32 - kBucketBits)];
}

// What looking a used entry's key up in its bucket found.
constexpr size_t kOverBudget = SIZE_MAX;

// Looks for `key`, the key of the used entry whose link is n, along the
// bucket whose first key's link is `head` (not none): the link of the first
// entry with that key, or kNone for a new key, which is added at the end of
// the bucket's list; or kOverBudget when the walks along the buckets would
// pass more keys than `walk_left`, the number they may still pass.
inline size_t find_in_bucket(key_groups& g, size_t head, uint32_t key, size_t n,
                             unsigned& walk_left) {
  size_t first = head;
  while (slist_table[first - 1].key != key) {
    if (walk_left-- == 0) return kOverBudget;
    const size_t next = g.next_key[first - 1];
    if (next == kNone) {
      g.next_key[first - 1] = static_cast<entry_link>(n);
      return kNone;
    }
    first = next;
  }
  return first;
}

// Makes the entry whose link is n the head of its key's bucket, if the
// bucket is empty: the way most new keys are added, in six instructions or
// so. A free entry's key, 0, hashes to bucket 0 like any other: the first
// free entry may become that bucket's head, where it stays as a key that
// none other equals, and every later one finds the bucket taken and goes the
// slow way, which knows it for what it is (see group_keys).
[[gnu::always_inline]] inline bool took_empty_bucket(entry_link& head, size_t n) {
  if (head != kNone) return false;
  head = static_cast<entry_link>(n);
  return true;
}

// Takes empty buckets for the entries from link n on, four a step, and
// returns the link of the first entry whose bucket is taken, or
// SLIST_SIZE + 1 when there is none.
[[gnu::always_inline]] inline size_t take_empty_buckets(key_groups& g, size_t n,
                                                        uint32_t multiplier) {
  for (; n + 3 <= SLIST_SIZE; n += 4) {
    const slist_entry* e = &slist_table[n - 1];
    if (!took_empty_bucket(bucket_of(g, e[0].key, multiplier), n)) return n;
    if (!took_empty_bucket(bucket_of(g, e[1].key, multiplier), n + 1)) return n + 1;
    if (!took_empty_bucket(bucket_of(g, e[2].key, multiplier), n + 2)) return n + 2;
    if (!took_empty_bucket(bucket_of(g, e[3].key, multiplier), n + 3)) return n + 3;
  }
  for (; n <= SLIST_SIZE; ++n) {
    if (!took_empty_bucket(bucket_of(g, slist_table[n - 1].key, multiplier), n)) return n;
  }
  return n;
}

// Links entry j, whose key's first entry is i, after the entries of the
// key so far, marks i as repeated the first time, and makes the key the
// run.
inline void add_repeat(key_groups& g, repeated_firsts& repeated, key_run& run, uint32_t key,
                       size_t i, size_t j) {
  end_run(g, run);
  const size_t last = g.last[i];
  if (last == 0) [[unlikely]] {
    repeated.bits[i / 64] |= uint64_t{1} << (i % 64);
    g.next_duplicate[i] = static_cast<entry_index>(j);
  } else {
    g.next_duplicate[last] = static_cast<entry_index>(j);
  }
  run = {key, i, j};
}

// Links entry j, which holds `key`, after `last`, the last entry of its
// run so far, and the entries after j that hold the key too, four a step, as
// the entries of a key that fills a list do: returns the index of the last
// one linked. Out of line, so that the scan's loop keeps its registers.
[[gnu::noinline]] size_t extend_run(key_groups& g, uint32_t key, size_t last, size_t j) {
  g.next_duplicate[last] = static_cast<entry_index>(j);
  for (; j + 4 < SLIST_SIZE; j += 4) {
    const slist_entry* e = &slist_table[j + 1];
    if (e[0].key != key || e[1].key != key || e[2].key != key || e[3].key != key) break;
    g.next_duplicate[j] = static_cast<entry_index>(j + 1);
    g.next_duplicate[j + 1] = static_cast<entry_index>(j + 2);
    g.next_duplicate[j + 2] = static_cast<entry_index>(j + 3);
    g.next_duplicate[j + 3] = static_cast<entry_index>(j + 4);
  }
  return j;
}

// Links every used entry from `from` on to the first entry with its key.
// False when the walks along the buckets went further than `budget` keys.
// Until a key repeats, a new key in an empty bucket costs its hash and one
// store; from then on, one more compare, which lets the run's entries skip
// the hash.
[[gnu::noinline]] bool group_keys(key_groups& g, repeated_firsts& repeated, size_t from,
                                  uint32_t multiplier, unsigned budget) {
  make_clean(g);
  repeated = {};
  unsigned walk_left = budget;
  key_run run{0, 0, 0};
  // Counted as links, not indices, since the links are what is stored, and
  // as wide as an address, so that the one added folds into it.
  size_t n = from + 1;
  for (;; ++n) {
    n = take_empty_buckets(g, n, multiplier);
    if (n > SLIST_SIZE) return true;  // no key repeated
    const uint32_t key = slist_table[n - 1].key;
    if (key == 0) {
      n = next_used_after_free(n - 1);  // an index: the loop makes it a link
      continue;
    }
    const size_t first = find_in_bucket(g, bucket_of(g, key, multiplier), key, n, walk_left);
    if (first == kOverBudget) return false;
    if (first != kNone) {
      add_repeat(g, repeated, run, key, first - 1, n - 1);
      break;
    }
  }
  // Here by index, which the run's links store, and through a pointer.
  const slist_entry* e = &slist_table[n];
  for (size_t j = n; j < SLIST_SIZE; ++j, ++e) {
    const uint32_t key = e->key;
    if (key == run.key) [[likely]] {  // the last repeated key, again: no hash, no walk
      j = run.last = extend_run(g, key, run.last, j);
      e = &slist_table[j];
      continue;
    }
    entry_link& head = bucket_of(g, key, multiplier);
    if (took_empty_bucket(head, j + 1)) continue;
    if (key == 0) {
      j = next_used_after_free(j) - 1;
      e = &slist_table[j];
      continue;
    }
    const size_t first = find_in_bucket(g, head, key, j + 1, walk_left);
    if (first == kOverBudget) return false;
    if (first != kNone) add_repeat(g, repeated, run, key, first - 1, j);
  }
  end_run(g, run);
  return true;
}

// The same links as group_keys, made by sorting the used entries' indices
// by key: a stable radix sort, a byte at a time, leaves the entries of each
// key in index order, at a cost that no choice of keys can raise.
[[gnu::noinline]] void group_keys_sorted(key_groups& g, repeated_firsts& repeated, sort_space& s,
                                         size_t from) {
  // Needs no clean arrays, since it writes every link it reads, but leaves
  // links that a later hashed pass must not find.
  g.written = 1;
  std::memset(s.count, 0, sizeof s.count);
  repeated = {};
  unsigned used = 0;
  for (size_t j = from; j < SLIST_SIZE; ++j) {
    const uint32_t key = slist_table[j].key;
    if (key == 0) continue;
    s.items[used++] = uint64_t{key} << kIndexBits | j;
    for (int b = 0; b < 4; ++b) ++s.count[b][(key >> (8 * b)) & 0xFF];
  }
  uint64_t* in = s.items;
  uint64_t* out = s.spare;
  for (int b = 0; b < 4; ++b) {
    const unsigned shift = kIndexBits + 8 * static_cast<unsigned>(b);
    uint16_t* count = s.count[b];
    if (count[(in[0] >> shift) & 0xFF] == used) continue;  // one value: already in order
    unsigned position = 0;
    for (int v = 0; v < 256; ++v) {
      const unsigned n = count[v];
      count[v] = static_cast<uint16_t>(position);
      position += n;
    }
#pragma GCC unroll 4
    for (unsigned i = 0; i < used; ++i) out[count[(in[i] >> shift) & 0xFF]++] = in[i];
    std::swap(in, out);
  }
  constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
  for (unsigned i = 0; i < used;) {
    const uint64_t key = in[i] >> kIndexBits;
    const auto first = static_cast<entry_index>(in[i] & kIndexMask);
    entry_index last = first;
    for (++i; i < used && in[i] >> kIndexBits == key; ++i) {
      const auto next = static_cast<entry_index>(in[i] & kIndexMask);
      g.next_duplicate[last] = next;
      last = next;
    }
    g.last[first] = last;
    if (last != first) repeated.bits[first / 64] |= uint64_t{1} << (first % 64);
  }
}

// Reports and clears every entry linked to a first one, in the order of the
// first entries, and of the later ones within each. The lines go through one
// cursor, in a loop with no call in it: a full piece goes out after it, and
// the lines go on.
[[gnu::noinline]] int report_and_clear(report& out, const key_groups& g,
                                       const repeated_firsts& repeated) {
  int removed = 0;
  char* at = report_lines_start(out);
  const char* const piece_end = report_piece_end(out);
  for (unsigned w = 0; w < kWords; ++w) {
    for (uint64_t bits = repeated.bits[w]; bits != 0; bits &= bits - 1) {
      const unsigned first = w * 64 + static_cast<unsigned>(std::countr_zero(bits));
      uint64_t kept = 0;
      std::memcpy(&kept, &kKeptAt[first], sizeof kept);
      const auto prefix_length = static_cast<size_t>(kKeptAt[first].prefix_length);
      const unsigned last = g.last[first];
      for (unsigned n = first; n != last;) {
        do {
          n = g.next_duplicate[n];
          at = report_removed(at, kept, prefix_length, static_cast<int>(n));
          // As words, so that the entry's address is one multiply-add.
          uint32_t* entry = &slist_table[0].key + 3 * static_cast<size_t>(n);
          std::memset(entry, 0, sizeof(slist_entry));
          ++removed;
        } while (n != last && at < piece_end);
        if (at >= piece_end) [[unlikely]]
          at = report_next_piece(out, at);
      }
    }
  }
  report_lines_end(out, at);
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

// Multipliers no one can know before the run: from the 16 random bytes the
// kernel gives each process (AT_RANDOM), without a system call. The C
// library makes its stack guard and pointer guard of the same bytes, so they
// go through a mix that folds 128 bits into the 64 used: learning the
// multipliers tells nothing about either guard. The two are independent, so
// that a list made against the first still meets an unknown second.
scan_settings settings_for_this_process() {
  // Drawn again at each call rather than kept: a static would be one more
  // page written in a run that finds nothing to scan.
  uint64_t random[2] = {0, 0};
  if (const auto* bytes = reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM))) {
    std::memcpy(random, bytes, sizeof random);
  }
  const uint64_t drawn = mix(random[0] ^ mix(random[1]));
  return {odd(drawn), odd(drawn >> 32), kWalkBudget, kHashedTries};
}

}  // namespace

namespace {

// The first used entry, or SLIST_SIZE when none is.
size_t first_used() { return slist_table[0].key != 0 ? 0 : next_used_after_free(0); }

// The scan of a table whose first used entry is `from` (< SLIST_SIZE).
int group_report_and_clear(report& out, size_t from, const scan_settings& settings,
                           scan_passes& made) {
  repeated_firsts repeated;
  const uint32_t multipliers[kHashedTries] = {settings.multiplier, settings.next_multiplier};
  bool grouped = false;
  while (made.hashed < settings.hashed_tries && made.hashed < kHashedTries && !grouped) {
    grouped =
        group_keys(g_groups, repeated, from, multipliers[made.hashed++], settings.walk_budget);
  }
  if (!grouped) {
    group_keys_sorted(g_groups, repeated, g_sort, from);
    made.sorted = true;
  }
  return report_and_clear(out, g_groups, repeated);
}

}  // namespace

int remove_duplicates_with(report& out, const scan_settings& settings, scan_passes* passes) {
  scan_passes made{};
  const size_t from = first_used();
  // With nothing used there is nothing to group.
  const int removed = from == SLIST_SIZE ? 0 : group_report_and_clear(out, from, settings, made);
  if (passes != nullptr) *passes = made;
  return removed;
}

int remove_duplicates_hashed(report& out, uint32_t multiplier) {
  return remove_duplicates_with(out, {multiplier, odd(mix(multiplier)), kWalkBudget, kHashedTries});
}

int remove_duplicates(report& out) {
  // The multipliers are drawn only for a table that has something to scan.
  const size_t from = first_used();
  if (from == SLIST_SIZE) return 0;
  scan_passes made{};
  return group_report_and_clear(out, from, settings_for_this_process(), made);
}
