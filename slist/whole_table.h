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

}  // namespace slist_detail

#endif  // SLIST_WHOLE_TABLE_H_
