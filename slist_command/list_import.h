// Reading a list's text back: the text form of `slist show --all`, or its
// JSON form (see entry_text.h). Everything is checked before anything is
// kept: every field's number and range, each index given once, all of them
// present (or, for a text that changes some entries, any of them), and in
// the text form a date that agrees with its stamp.
#ifndef SLIST_COMMAND_LIST_IMPORT_H_
#define SLIST_COMMAND_LIST_IMPORT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <slist/slist.h>

#include "slist_command/text_input.h"

namespace slist_cli {

struct imported_list {
  slist_entry entries[SLIST_SIZE];
  size_t line_of[SLIST_SIZE];  // where each index was given; 0 for not yet
  std::vector<text_fault> faults;
};

// Whether a text gives the whole list, or only the entries it changes.
enum class entries_given { all, some };

// Reads `text` into `list`: JSON when its first character other than white
// space is '[' (or '{', which is refused as not an array), else the text
// form. True when it holds no fault and, for `all`, every entry; the
// entries it gives are those whose line_of is not 0.
bool read_list(std::string_view text, imported_list& list,
               entries_given given = entries_given::all);

// Whether `date`, given beside a stamp, is the stamp's date as show prints
// it; the reason when it is not (one of the two was changed without the
// other).
bool date_is_stamps(std::string_view date, int32_t stamp, std::string* reason);

// The parts of the two readers: an entry given at `line`, and a fault.
void note_entry(imported_list& list, size_t line, int index, const slist_entry& entry);
void note_fault(imported_list& list, size_t line, std::string reason);

bool read_list_text(std::string_view text, imported_list& list);
bool read_list_json(std::string_view text, imported_list& list);

}  // namespace slist_cli

#endif  // SLIST_COMMAND_LIST_IMPORT_H_
