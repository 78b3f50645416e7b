// Whole-table sweeps over the table as 16-byte vectors of 32-bit words, 480
// bytes (forty entries) a step.
#include "slist/whole_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <slist/slist.h>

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

bool drop_transient_flags() {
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

}  // namespace slist_detail
