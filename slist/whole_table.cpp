// Whole-table sweeps over the table as 16-byte vectors of 32-bit words, 480
// bytes (forty entries) a step; the flags' sweep also as 32-byte vectors,
// where the processor has them.
#include "slist/whole_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <slist/slist.h>

#include "slist/processor_vectors.h"

#if defined(__x86_64__)
#define SLIST_WIDE_VECTORS 1
#include <immintrin.h>
#endif

namespace slist_detail {

namespace {

// Four of the table's 32-bit words (GCC and Clang vectors: plain SSE2 on
// x86-64, NEON or scalar code elsewhere), which may be read over the
// table's entries as the intrinsics' vector types may.
using words4 = uint32_t __attribute__((vector_size(16), may_alias));

constexpr size_t kStepEntries = 40;
constexpr size_t kStepVectors = kStepEntries * sizeof(slist_entry) / sizeof(words4);
static_assert(kStepVectors * sizeof(words4) == kStepEntries * sizeof(slist_entry));
static_assert(SLIST_SIZE % kStepEntries == 0);

// The step's words, ORed into one vector per position of an entry's three
// words within a vector: kStepVectors is a multiple of three, and vector v
// and v + 3 hold each field at the same lanes.
struct step_or {
  words4 lanes[3];
};
static_assert(kStepVectors % 3 == 0 && sizeof(slist_entry) * 4 == 3 * sizeof(words4));

// The table is page-aligned (table.cpp), so every step starts on a vector's
// boundary and each load can be a plain aligned one. (Said through the
// vector type's own alignment: __builtin_assume_aligned crashes Clang 14
// when the undefined-behaviour sanitizer checks it.)
step_or or_of_step(size_t entry) {
  step_or r{};
  const auto* vectors = static_cast<const words4*>(static_cast<const void*>(slist_table)) +
                        entry * sizeof(slist_entry) / sizeof(words4);
  for (size_t v = 0; v < kStepVectors; v += 3) {
    r.lanes[0] |= vectors[v];
    r.lanes[1] |= vectors[v + 1];
    r.lanes[2] |= vectors[v + 2];
  }
  return r;
}

// Whether any bit of the vector is set: two 64-bit halves, ORed.
bool any_bit(words4 w) {
  uint64_t halves[2];
  std::memcpy(halves, &w, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

}  // namespace

bool table_is_free() {
  for (size_t entry = 0; entry < SLIST_SIZE; entry += kStepEntries) {
    const step_or s = or_of_step(entry);
    if (any_bit(s.lanes[0] | s.lanes[1] | s.lanes[2])) return false;
  }
  return true;
}

void clear_table() {
  for (size_t entry = 0; entry < SLIST_SIZE; entry += kStepEntries) {
    const step_or s = or_of_step(entry);
    if (any_bit(s.lanes[0] | s.lanes[1] | s.lanes[2])) {
      std::memset(&slist_table[entry], 0, kStepEntries * sizeof(slist_entry));
    }
  }
}

bool drop_transient_flags_narrow() {
  // The flags' words sit at a different lane of each of three vectors in
  // turn (four entries, twelve words); a step whose flags have no transient
  // bit, as in lists that seldom carry them, is only read.
  constexpr uint32_t kKeep = ~SLIST_TRANSIENT_FLAGS;
  constexpr uint32_t kAll = ~0u;
  constexpr words4 kFlagsOf[3] = {{0, SLIST_TRANSIENT_FLAGS, 0, 0},
                                  {SLIST_TRANSIENT_FLAGS, 0, 0, SLIST_TRANSIENT_FLAGS},
                                  {0, 0, SLIST_TRANSIENT_FLAGS, 0}};
  constexpr words4 kKeepOf[3] = {
      {kAll, kKeep, kAll, kAll}, {kKeep, kAll, kAll, kKeep}, {kAll, kAll, kKeep, kAll}};
  words4 seen{};
  auto* vectors = static_cast<words4*>(static_cast<void*>(slist_table));
  for (size_t entry = 0; entry < SLIST_SIZE; entry += kStepEntries) {
    const step_or s = or_of_step(entry);
    const words4 transient =
        (s.lanes[0] & kFlagsOf[0]) | (s.lanes[1] & kFlagsOf[1]) | (s.lanes[2] & kFlagsOf[2]);
    if (!any_bit(transient)) {
      seen |= s.lanes[0] | s.lanes[1] | s.lanes[2];
      continue;
    }
    // What the step keeps is what its words' OR keeps: no need to OR them
    // again as they are cleared.
    seen |= (s.lanes[0] & kKeepOf[0]) | (s.lanes[1] & kKeepOf[1]) | (s.lanes[2] & kKeepOf[2]);
    words4* step = vectors + entry * sizeof(slist_entry) / sizeof(words4);
    for (size_t v = 0; v < kStepVectors; v += 3) {
      for (size_t l = 0; l < 3; ++l) step[v + l] &= kKeepOf[l];
    }
  }
  return !any_bit(seen);
}

#ifdef SLIST_WIDE_VECTORS

bool has_wide_vectors() { return slist_detail_has_32_byte_vectors() != 0; }

// The same sweep, step by step, over 32-byte vectors: eight entries take
// three of them, and the flags' words sit at lanes 1, 4 and 7 of the first,
// 2 and 5 of the second, 0, 3 and 6 of the third. Compiled for those
// vectors alone, and called only where has_wide_vectors says so.
[[gnu::target("avx2")]] bool drop_transient_flags_wide() {
  constexpr int kT = static_cast<int>(SLIST_TRANSIENT_FLAGS);
  const __m256i flags_of[3] = {_mm256_setr_epi32(0, kT, 0, 0, kT, 0, 0, kT),
                               _mm256_setr_epi32(0, 0, kT, 0, 0, kT, 0, 0),
                               _mm256_setr_epi32(kT, 0, 0, kT, 0, 0, kT, 0)};
  constexpr size_t kWideStep = kStepEntries * sizeof(slist_entry) / sizeof(__m256i);
  static_assert(kWideStep * sizeof(__m256i) == kStepEntries * sizeof(slist_entry));
  static_assert(kWideStep % 3 == 0 && sizeof(slist_entry) * 8 == 3 * sizeof(__m256i));
  __m256i seen = _mm256_setzero_si256();
  auto* vectors = static_cast<__m256i*>(static_cast<void*>(slist_table));
  for (size_t entry = 0; entry < SLIST_SIZE; entry += kStepEntries) {
    __m256i* step = vectors + entry * sizeof(slist_entry) / sizeof(__m256i);
    __m256i lanes[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (size_t v = 0; v < kWideStep; v += 3) {
      for (size_t l = 0; l < 3; ++l)
        lanes[l] = _mm256_or_si256(lanes[l], _mm256_load_si256(step + v + l));
    }
    const __m256i transient =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(lanes[0], flags_of[0]),
                                        _mm256_and_si256(lanes[1], flags_of[1])),
                        _mm256_and_si256(lanes[2], flags_of[2]));
    if (_mm256_testz_si256(transient, transient) != 0) {
      seen = _mm256_or_si256(seen, _mm256_or_si256(_mm256_or_si256(lanes[0], lanes[1]), lanes[2]));
      continue;
    }
    for (size_t l = 0; l < 3; ++l)
      seen = _mm256_or_si256(seen, _mm256_andnot_si256(flags_of[l], lanes[l]));
    for (size_t v = 0; v < kWideStep; v += 3) {
      for (size_t l = 0; l < 3; ++l) {
        _mm256_store_si256(step + v + l,
                           _mm256_andnot_si256(flags_of[l], _mm256_load_si256(step + v + l)));
      }
    }
  }
  return _mm256_testz_si256(seen, seen) != 0;
}

#else

bool has_wide_vectors() { return false; }
bool drop_transient_flags_wide() { return drop_transient_flags_narrow(); }

#endif

bool drop_transient_flags() {
  return has_wide_vectors() ? drop_transient_flags_wide() : drop_transient_flags_narrow();
}

}  // namespace slist_detail
