// A command's turn on the list: held and loaded before it looks, saved and
// released after it changes something, with what went wrong said on
// standard error in the same words dedup uses; and the status it ends with.
#ifndef SLIST_COMMAND_LIST_TURN_H_
#define SLIST_COMMAND_LIST_TURN_H_

#include "tool_support/exit_status.h"

namespace slist_cli {

// Showing is reading, but says so in its own words where there is no list.
enum class turn_kind { showing, reading, changing };

// Holds the list (shared to read, exclusive to change) and loads it. False
// after saying why, with the hold released: the command then exits with
// kExitTrouble. A list that is not there is said to be missing on standard
// error: at once when it is read, once a changed one is saved otherwise.
bool begin_turn(const char* list, turn_kind kind, int wait_ms);

// For a repair: holds the list (`shared` as slist_hold takes it) and loads
// it. A list too short to load stays held (`damaged`); one that loads, or
// none at all, is let go (`none`); anything else is said, and let go.
enum class damage { damaged, none, trouble };
damage begin_repair_turn(const char* list, int shared, int wait_ms);

// Saves the list and releases it. False after saying why.
bool save_and_end_turn(const char* list);

// Releases a list that was only looked at.
void end_turn();

// The status a command ends with once its output is closed: `done_status`,
// or kExitReportLost (said on standard error) when the output was lost.
int output_status(int done_status = kExitDone);

}  // namespace slist_cli

#endif  // SLIST_COMMAND_LIST_TURN_H_
