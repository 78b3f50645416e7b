// Operations on the whole table at once. Each reads it a few words at a time
// and writes only the steps of forty entries it changes: a table that needs
// nothing is only read, and pages of it that were never written stay shared
// and clean.
#ifndef SLIST_WHOLE_TABLE_H_
#define SLIST_WHOLE_TABLE_H_

namespace slist_detail {

// Whether every entry is free, all three fields zero.
bool table_is_free();

// Makes every entry free, all three fields zero.
void clear_table();

// Clears the transient flags (SLIST_TRANSIENT_FLAGS) of every entry, and
// says whether every entry is free, which the same sweep tells.
bool drop_transient_flags();

// The two ways drop_transient_flags may take, for tests that hold each to
// the rule: over 16-byte vectors, which every processor this builds for
// has, or over 32-byte ones, on x86-64 where has_wide_vectors says the
// processor has them (elsewhere the same as the narrow one).
bool drop_transient_flags_narrow();
bool drop_transient_flags_wide();
bool has_wide_vectors();

}  // namespace slist_detail

#endif  // SLIST_WHOLE_TABLE_H_
