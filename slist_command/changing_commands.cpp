// alloc, set, clear and import: each changes the list and saves it, in one
// turn.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <slist/slist.h>

#include "slist_command/commands.h"
#include "slist_command/list_import.h"
#include "slist_command/list_turn.h"
#include "slist_command/text_input.h"
#include "tool_support/exit_status.h"

namespace slist_cli {

int alloc(const command_line& line) {
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitListUnchanged;
  const int index = slist_alloc();
  slist_set_key(index, line.key);
  if (!save_and_end_turn(line.list)) return kExitListUnchanged;
  std::printf("%d\n", index);
  return output_status();
}

int set(const command_line& line) {
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitListUnchanged;
  if (line.has_key) slist_set_key(line.index, line.key);
  if (line.has_flags) {
    slist_clear_flags(line.index, 0xFFFFFFFFu);
    slist_set_flags(line.index, line.flags);
  }
  if (line.has_stamp) slist_set_stamp(line.index, line.stamp);
  if (!save_and_end_turn(line.list)) return kExitListUnchanged;
  return output_status();
}

int clear(const command_line& line) {
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitListUnchanged;
  slist_set_key(line.index, 0);
  if (!save_and_end_turn(line.list)) return kExitListUnchanged;
  return output_status();
}

int import_text(const command_line& line) {
  // The text is read and checked whole before the list is even held.
  std::string text;
  std::string reason;
  if (!read_text(line.text, "list's text", &text, &reason)) {
    say_faults(line.text, {{0, reason}});
    return kExitListUnchanged;
  }
  auto list = std::make_unique<imported_list>();
  if (!read_list(text, *list)) {
    say_faults(line.text, list->faults);
    return kExitListUnchanged;
  }
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitListUnchanged;
  std::memcpy(slist_table, list->entries, sizeof slist_table);
  if (!save_and_end_turn(line.list)) return kExitListUnchanged;
  return output_status();
}

}  // namespace slist_cli
