// Whole-table sweeps over the table as 16-byte vectors of 32-bit words, 96
// bytes (eight entries) a step.
#include "slist/whole_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <slist/slist.h>

namespace slist_detail {

namespace {

// Four of the table's 32-bit words (GCC and Clang vectors: plain SSE2 on
// x86-64, NEON or scalar code elsewhere).
using words4 = uint32_t __attribute__((vector_size(16)));

constexpr size_t kStepEntries = 8;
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

step_or or_of_step(size_t entry) {
  step_or r{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&slist_table[entry]);
  for (size_t v = 0; v < kStepVectors; ++v) {
    words4 w;
    std::memcpy(&w, bytes + v * sizeof w, sizeof w);
    r.lanes[v % 3] |= w;
  }
  return r;
}

bool any_bit(words4 w) { return (w[0] | w[1] | w[2] | w[3]) != 0; }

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
  // Every word ORed into its lane of three vectors (twelve words, four
  // entries): the lanes of the flags tell whether any entry has a transient
  // flag at all, which lists seldom do.
  step_or seen{};
  for (size_t entry = 0; entry < SLIST_SIZE; entry += kStepEntries) {
    const step_or s = or_of_step(entry);
    for (int l = 0; l < 3; ++l) seen.lanes[l] |= s.lanes[l];
  }
  uint32_t words[12];
  std::memcpy(words, seen.lanes, sizeof words);
  uint32_t flags = 0;
  for (size_t e = 0; e < 4; ++e) flags |= words[e * 3 + offsetof(slist_entry, flags) / 4];
  if ((flags & SLIST_TRANSIENT_FLAGS) == 0) {
    return !any_bit(seen.lanes[0] | seen.lanes[1] | seen.lanes[2]);
  }
  for (slist_entry& e : slist_table) {
    if ((e.flags & SLIST_TRANSIENT_FLAGS) != 0) e.flags &= ~SLIST_TRANSIENT_FLAGS;
  }
  return false;  // an entry had flags, and has a key, flags or a stamp still
}

}  // namespace slist_detail
