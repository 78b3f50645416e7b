// repair: a list too short to load (a copy cut short, a rewrite in place
// that failed part-way, a creation killed before its first write) mended.
// The file is read for the whole records it holds, which are shown as show
// shows them; once the user says so, they are saved as a whole list, the
// other entries free, and the damaged file is kept beside it under a new
// name. A list that loads is left alone.
//
// The first look holds the list shared and lets go before anything is
// asked, so that no writer waits on a person; the repair then takes the
// list's turn and goes on only while the file holds what was shown.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <slist/slist.h>

#include "slist_command/commands.h"
#include "slist_command/entry_text.h"
#include "slist_command/fields.h"
#include "slist_command/list_turn.h"
#include "slist_command/terminal_answer.h"
#include "tool_support/exit_status.h"
#include "tool_support/list_messages.h"
#include "tool_support/standard_output.h"

namespace slist_cli {

namespace {

constexpr int kRecordBytes = static_cast<int>(sizeof(slist_entry));

// What take_damaged gives where the repair goes on: no status yet.
constexpr int kGoOn = -1;

// Takes the list's turn (`shared` or not) for a repair: kGoOn with a
// damaged list held, its missing records (and the one cut short) made
// free; else the run's status, after saying why, `when` telling a list that
// loads now from one that always did.
int take_damaged(const command_line& line, int shared, const char* when) {
  switch (begin_repair_turn(line.list, shared, line.wait_ms)) {
    case damage::damaged:
      break;
    case damage::none: {
      const std::string list = escaped(line.list);
      const char* found = no_list_was_found() ? "no list here" : "loads as a list";
      std::fprintf(stderr, "slist: %s: %s%s; nothing to repair\n", list.c_str(), found, when);
      return kExitAnswerNo;
    }
    case damage::trouble:
      return kExitTrouble;
  }
  const long whole = slist_loaded_bytes() / kRecordBytes;
  for (long i = whole; i < SLIST_SIZE; ++i) slist_table[i] = {};
  return kGoOn;
}

// Whether the user, or --yes, says to save the mended list.
bool told_to_go_on(const command_line& line) {
  if (line.yes) return true;
  const std::string list = escaped(line.list);
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "slist: %s: nothing was written; 'slist repair --yes' saves it\n",
                 list.c_str());
    return false;
  }
  std::fflush(stdout);
  const std::string question =
      "slist: save " + list + " as a whole list, keeping the damaged file beside it? (y/n) ";
  if (answer_is_yes(question.c_str())) return true;
  std::fprintf(stderr, "slist: %s: nothing was written\n", list.c_str());
  return false;
}

// Saves the mended table over the damaged list, which is held; says what
// became of the damaged file.
bool replace(const command_line& line) {
  const std::string list = escaped(line.list);
  const int result = slist_replace_damaged(line.list);
  const int error = errno;
  if (result == SLIST_OK) {
    // The kept file is in the directory of the list file itself, which a
    // link may lead elsewhere.
    std::fprintf(stderr, "slist: %s: mended; the damaged file is kept beside it as %s\n",
                 list.c_str(), escaped(slist_kept_file()).c_str());
    slist_release();
    return true;
  }
  if (error == ENOTSUP) {
    std::fprintf(stderr,
                 "slist: %s: could only be rewritten in place here (it is not a plain file, or "
                 "has more than one name, or its directory or owner allows no new one), which "
                 "would keep nothing of the damaged file; nothing was written\n",
                 list.c_str());
  } else {
    errno = error;
    say_save_failed("slist", line.list, false);
  }
  slist_release();
  std::fprintf(stderr, "slist: error %d saving %s.\n", result, list.c_str());
  return false;
}

}  // namespace

int repair(const command_line& line) {
  if (const int status = take_damaged(line, SLIST_HOLD_SHARED, ""); status != kGoOn) return status;
  const long bytes = slist_loaded_bytes();
  static slist_entry shown[SLIST_SIZE];
  std::memcpy(shown, slist_table, sizeof shown);
  slist_release();

  const std::string text = list_text(false, list_form::lines);
  std::fwrite(text.data(), 1, text.size(), stdout);
  const long whole = bytes / kRecordBytes;
  std::fprintf(stderr,
               "slist: %s: %ld byte%s, %ld whole record%s (the used ones shown); the other %ld "
               "entr%s would be free\n",
               escaped(line.list).c_str(), bytes, bytes == 1 ? "" : "s", whole,
               whole == 1 ? "" : "s", SLIST_SIZE - whole, SLIST_SIZE - whole == 1 ? "y" : "ies");
  if (!told_to_go_on(line)) return output_status(kExitAnswerNo);

  if (const int status = take_damaged(line, SLIST_HOLD_EXCLUSIVE, " now"); status != kGoOn) {
    return status;
  }
  if (slist_loaded_bytes() != bytes || std::memcmp(shown, slist_table, sizeof shown) != 0) {
    slist_release();
    std::fprintf(stderr,
                 "slist: %s: changed by another program since it was shown; nothing was "
                 "written\n",
                 escaped(line.list).c_str());
    return kExitTrouble;
  }
  if (!replace(line)) return kExitTrouble;
  return output_status();
}

}  // namespace slist_cli
