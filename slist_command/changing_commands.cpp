// alloc, set, clear, import and batch: each changes the list and saves it,
// in one turn.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <slist/slist.h>

#include "slist_command/batch_script.h"
#include "slist_command/commands.h"
#include "slist_command/entry_text.h"
#include "slist_command/fields.h"
#include "slist_command/list_import.h"
#include "slist_command/list_turn.h"
#include "slist_command/text_input.h"
#include "tool_support/exit_status.h"

namespace slist_cli {

namespace {

// The changes themselves, on the loaded table: a command makes one, a
// batch as many as its script gives, each in the same way.

// The entry `key` has already (*given false), so that asking twice gives
// one entry, not a repeat for the next dedup to clear; else a new one as
// slist_alloc hands it out. Its index.
int entry_for(uint32_t key, bool* given) {
  int index = slist_find(key);
  *given = index == SLIST_NONE;
  if (*given) {
    index = slist_alloc();
    slist_set_key(index, key);
  }
  return index;
}

void set_fields(const command_line& change) {
  if (change.has_key) slist_set_key(change.index, change.key);
  if (change.has_flags) {
    slist_clear_flags(change.index, 0xFFFFFFFFu);
    slist_set_flags(change.index, change.flags);
  }
  if (change.has_stamp) slist_set_stamp(change.index, change.stamp);
}

void free_entry(int index) { slist_set_key(index, 0); }

}  // namespace

int alloc(const command_line& line) {
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitTrouble;
  bool given = false;
  const int index = entry_for(line.key, &given);
  if (!given) {
    end_turn();
    std::fprintf(stderr, "slist: key %u has entry %d already; nothing was changed\n", line.key,
                 index);
  } else if (!save_and_end_turn(line.list)) {
    return kExitTrouble;
  }
  std::printf("%d\n", index);
  return output_status();
}

int set(const command_line& line) {
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitTrouble;
  set_fields(line);
  if (!save_and_end_turn(line.list)) return kExitTrouble;
  return output_status();
}

int clear(const command_line& line) {
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitTrouble;
  free_entry(line.index);
  if (!save_and_end_turn(line.list)) return kExitTrouble;
  return output_status();
}

int import_text(const command_line& line) {
  // The text is read and checked whole before the list is even held.
  std::string text;
  std::string reason;
  if (!read_text(line.text, "list's text", &text, &reason)) {
    say_faults(line.text, {{0, reason}});
    return kExitTrouble;
  }
  auto list = std::make_unique<imported_list>();
  if (!read_list(text, *list, line.merge ? entries_given::some : entries_given::all)) {
    say_faults(line.text, list->faults);
    return kExitTrouble;
  }
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitTrouble;
  if (line.merge) {
    // Only the entries the text gives; the others stay as the list holds them.
    for (int i = 0; i < SLIST_SIZE; ++i) {
      if (list->line_of[i] != 0) slist_table[i] = list->entries[i];
    }
  } else {
    std::memcpy(slist_table, list->entries, sizeof slist_table);
  }
  if (!save_and_end_turn(line.list)) return kExitTrouble;
  return output_status();
}

namespace {

// Makes one of a batch's changes, adding what alloc prints to `said`;
// returns the index of the entry it changed, and whether an alloc gave a
// new one (*given; else the key had it already).
int make_change(const command_line& change, std::string& said, bool* given) {
  *given = false;
  switch (change.what) {
    case subcommand::alloc: {
      const int index = entry_for(change.key, given);
      said += std::to_string(index) + "\n";
      return index;
    }
    case subcommand::set:
      set_fields(change);
      return change.index;
    default:  // clear, the script's only other change
      free_entry(change.index);
      return change.index;
  }
}

bool entry_holds(const entry_check& check) {
  const slist_entry& e = slist_table[check.index];
  if (check.free) return e.key == 0;
  return e.key == check.entry.key && e.flags == check.entry.flags && e.stamp == check.entry.stamp;
}

// Says where a verify found its entry otherwise, and what the entry holds;
// and who made it so: the list as loaded, which then changed since the
// script's writer read it, or the batch's own line `changed_at` (0: none).
void say_check_failed(const char* script, const batch_step& step, size_t changed_at) {
  const int index = step.check.index;
  char held[kEntryTextSize];
  format_entry_fields(held, slist_table[index]);
  char wanted[kEntryTextSize] = "free";
  if (!step.check.free) format_entry_fields(wanted, step.check.entry);
  std::fprintf(stderr, "slist: %s:%zu: entry %d is %s, not %s\n", escaped(script).c_str(),
               step.line, index, held, wanted);
  if (changed_at == 0) {
    std::fprintf(stderr, "slist: the list changed since it was read; nothing was written\n");
  } else {
    std::fprintf(stderr,
                 "slist: entry %d is as line %zu of the script left it; nothing was written to "
                 "the list\n",
                 index, changed_at);
  }
}

}  // namespace

int batch(const command_line& line) {
  // The script is read and checked whole before the list is even held.
  std::string text;
  std::string reason;
  if (!read_text(line.text, "script a batch takes", &text, &reason)) {
    say_faults(line.text, {{0, reason}});
    return kExitTrouble;
  }
  batch_script script;
  if (!read_batch_script(text, script)) {
    say_faults(line.text, script.faults);
    return kExitTrouble;
  }
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitTrouble;
  // The line that last changed each entry, and the line whose alloc gave
  // it, 0 for none.
  std::vector<size_t> changed_at(SLIST_SIZE, 0);
  std::vector<size_t> given_at(SLIST_SIZE, 0);
  // Told only once the changes are saved: an index is no use for a change
  // that did not land.
  std::string said;
  for (const batch_step& step : script.steps) {
    if (step.what == step_kind::change) {
      bool given = false;
      const auto index = static_cast<size_t>(make_change(step.change, said, &given));
      if (given && given_at[index] != 0) {
        // A full list hands out its oldest entry, which this batch gave
        // already: the key it gave it would be lost unsaid.
        end_turn();
        std::fprintf(stderr,
                     "slist: %s:%zu: alloc would take entry %zu, which line %zu gave; nothing was "
                     "written to the list\n",
                     escaped(line.text).c_str(), step.line, index, given_at[index]);
        return kExitTrouble;
      }
      // A set or clear of the entry afterwards is the script's own say.
      if (given || step.change.what != subcommand::alloc) given_at[index] = given ? step.line : 0;
      changed_at[index] = step.line;
    } else if (!entry_holds(step.check)) {
      end_turn();
      say_check_failed(line.text, step, changed_at[static_cast<size_t>(step.check.index)]);
      return kExitAnswerNo;
    }
  }
  if (!save_and_end_turn(line.list)) return kExitTrouble;
  std::fwrite(said.data(), 1, said.size(), stdout);
  return output_status();
}

}  // namespace slist_cli
