// Whole-table sweeps over the table as 32-bit words, 48 bytes (four entries,
// three 16-byte vectors) a step, which the compiler turns into vector code.
#include "slist/whole_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <slist/slist.h>

namespace slist_detail {

namespace {

constexpr size_t kEntryWords = sizeof(slist_entry) / sizeof(uint32_t);
constexpr size_t kStepEntries = 4;
constexpr size_t kStepWords = kStepEntries * kEntryWords;
constexpr size_t kFlagsWord = offsetof(slist_entry, flags) / sizeof(uint32_t);
static_assert(sizeof(slist_entry) == kEntryWords * sizeof(uint32_t));
static_assert(SLIST_SIZE % kStepEntries == 0);

// The table's fields are 32-bit integers, which may be read as such.
const uint32_t* table_words() { return reinterpret_cast<const uint32_t*>(slist_table); }

}  // namespace

void clear_table() {
  const uint32_t* words = table_words();
  for (size_t entry = 0; entry < SLIST_SIZE; entry += kStepEntries) {
    uint32_t used = 0;
    for (size_t w = 0; w < kStepWords; ++w) used |= words[entry * kEntryWords + w];
    if (used != 0) std::memset(&slist_table[entry], 0, kStepEntries * sizeof(slist_entry));
  }
}

void drop_transient_flags() {
  // Every word ORed into one of a step's positions: those of the flags tell
  // whether any entry has a transient flag at all, which lists seldom do.
  const uint32_t* words = table_words();
  uint32_t seen[kStepWords] = {};
  for (size_t at = 0; at < SLIST_SIZE * kEntryWords; at += kStepWords) {
    for (size_t w = 0; w < kStepWords; ++w) seen[w] |= words[at + w];
  }
  uint32_t flags = 0;
  for (size_t e = 0; e < kStepEntries; ++e) flags |= seen[e * kEntryWords + kFlagsWord];
  if ((flags & SLIST_TRANSIENT_FLAGS) == 0) return;
  for (slist_entry& e : slist_table) {
    if ((e.flags & SLIST_TRANSIENT_FLAGS) != 0) e.flags &= ~SLIST_TRANSIENT_FLAGS;
  }
}

}  // namespace slist_detail
