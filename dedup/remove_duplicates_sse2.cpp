// The duplicate scan with SSE2, which every x86-64 processor has. The keys of
// eight consecutive entries (the outer block) are held in two vectors and
// compared with the four keys of each later group of entries: thirty-two
// pairs in about as many instructions. Each pair is still compared once, and
// nothing is copied out of the table.
#include "dedup/remove_duplicates.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>

#include <slist/slist.h>

namespace {

constexpr int kLanes = 4;           // keys in a vector, entries in a group
constexpr int kOuter = 2 * kLanes;  // entries in an outer block
constexpr int kGroups = SLIST_SIZE / kLanes;
static_assert(SLIST_SIZE % kOuter == 0);
// A group of four records is exactly three vectors, and the table is
// aligned for vector loads.
static_assert(sizeof(slist_entry) * kLanes == 3 * sizeof(__m128i));

// The four keys of a group, in record order: they sit in dwords 0, 3, 6 and
// 9 of its three vectors, and two shuffles pick them out.
__m128i gather_keys(int group) {
  // __m128 may alias any type, so reading the records through it is sound.
  const auto* v = reinterpret_cast<const float*>(&slist_table[group * kLanes]);
  const __m128 keys_2_3 =
      _mm_shuffle_ps(_mm_load_ps(v + 4), _mm_load_ps(v + 8), _MM_SHUFFLE(1, 1, 2, 2));
  return _mm_castps_si128(_mm_shuffle_ps(_mm_load_ps(v), keys_2_3, _MM_SHUFFLE(2, 0, 3, 0)));
}

// A later group in which at least one outer key recurs. Bit 8r + l of `bits`
// says that outer entry l equals the inner entry in lane (l % 4 + r) % 4.
struct group_match {
  int group;
  uint32_t bits;
};

bool matched(const group_match& m, int outer, int record) {
  int rotation = (record - outer % kLanes + kLanes) % kLanes;
  return ((m.bits >> (rotation * kOuter + outer)) & 1) != 0;
}

// Compares the keys of the outer block starting at entry `first` with every
// later group and records the groups that hold a match. Returns how many.
int find_matches(int first, const uint32_t (&keys)[kOuter], group_match* found) {
  // A free outer entry must match nothing, yet 0 is the key of every free
  // inner entry. Its lane gets a used key of the block instead, which only
  // ever matches where that entry matches too, and its bits are dropped.
  uint32_t fill = 0;
  uint32_t used = 0;
  for (int l = kOuter - 1; l >= 0; --l) {
    if (keys[l] != 0) {
      fill = keys[l];
      used |= 1u << l;
    }
  }
  auto lane = [&](int l) { return static_cast<int>(keys[l] != 0 ? keys[l] : fill); };
  const __m128i low = _mm_setr_epi32(lane(0), lane(1), lane(2), lane(3));
  const __m128i high = _mm_setr_epi32(lane(4), lane(5), lane(6), lane(7));
  const uint32_t used_per_rotation = used * 0x01010101u;

  int count = 0;
  for (int g = first / kLanes + 2; g < kGroups; ++g) {
    const __m128i r0 = gather_keys(g);
    const __m128i r1 = _mm_shuffle_epi32(r0, _MM_SHUFFLE(0, 3, 2, 1));
    const __m128i r2 = _mm_shuffle_epi32(r0, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i r3 = _mm_shuffle_epi32(r0, _MM_SHUFFLE(2, 1, 0, 3));
    // Packing the 32 compare results to one byte each gives, in byte
    // 8r + l, whether outer entry l matched at rotation r.
    const __m128i rotations_0_1 =
        _mm_packs_epi16(_mm_packs_epi32(_mm_cmpeq_epi32(low, r0), _mm_cmpeq_epi32(high, r0)),
                        _mm_packs_epi32(_mm_cmpeq_epi32(low, r1), _mm_cmpeq_epi32(high, r1)));
    const __m128i rotations_2_3 =
        _mm_packs_epi16(_mm_packs_epi32(_mm_cmpeq_epi32(low, r2), _mm_cmpeq_epi32(high, r2)),
                        _mm_packs_epi32(_mm_cmpeq_epi32(low, r3), _mm_cmpeq_epi32(high, r3)));
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(rotations_0_1)) |
                      static_cast<uint32_t>(_mm_movemask_epi8(rotations_2_3)) << 16;
    if (bits != 0) found[count++] = {g, bits & used_per_rotation};
  }
  return count;
}

void clear(report& out, int kept, int removed, int& count) {
  report_duplicate(out, kept, removed);
  slist_table[removed] = slist_entry{};
  ++count;
}

}  // namespace

int remove_duplicates_sse2(report& out) {
  int removed = 0;
  group_match found[kGroups];
  for (int first = 0; first < SLIST_SIZE; first += kOuter) {
    uint32_t keys[kOuter];
    uint32_t any_used = 0;
    for (int l = 0; l < kOuter; ++l) {
      keys[l] = slist_table[first + l].key;
      any_used |= keys[l];
    }
    if (any_used == 0) continue;
    const int count = find_matches(first, keys, found);

    // Report and clear in the order of the plain walk: outer entry by entry,
    // each against the rest of its own block and then the recorded groups.
    // A match recorded for an outer entry cannot have been cleared by an
    // earlier one, as that would share its key and have cleared it first.
    for (int l = 0; l < kOuter; ++l) {
      const int i = first + l;
      if (slist_table[i].key == 0) continue;
      for (int m = l + 1; m < kOuter; ++m) {
        if (keys[m] == keys[l]) clear(out, i, first + m, removed);
      }
      for (int f = 0; f < count; ++f) {
        for (int p = 0; p < kLanes; ++p) {
          if (matched(found[f], l, p)) clear(out, i, found[f].group * kLanes + p, removed);
        }
      }
    }
  }
  return removed;
}

#endif  // __SSE2__
