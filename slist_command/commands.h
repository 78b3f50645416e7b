// The slist commands, each from a checked command line to its exit status.
#ifndef SLIST_COMMAND_COMMANDS_H_
#define SLIST_COMMAND_COMMANDS_H_

#include "slist_command/command_line.h"

namespace slist_cli {

// slist's statuses are grep's, so that a script tells an answer from
// trouble: 0 yes, or done; 1 no (find or oldest found no entry, check found
// a repeated key, a batch's verify found its entry otherwise: nothing was
// written); 2 trouble (the list could not be held, loaded or saved, a text
// or a script had a fault, or the output was lost: said on standard
// error); 64 a refused command line. hold ends with its command's status.
inline constexpr int kExitAnswerNo = 1;
inline constexpr int kExitTrouble = 2;
static_assert(kExitTrouble == kExitReportLost, "lost output is trouble too");

// Reading: the list is held shared while it is loaded, and released before
// anything is printed, so that a slow reader of the output keeps no writer
// waiting.
int show(const command_line& line);
int find(const command_line& line);    // 1 when no entry has the key
int oldest(const command_line& line);  // 1 when no entry is used
int check(const command_line& line);   // 1 when a key repeats

// Changing: the list is held exclusively from the load until the new list
// is in place.
int alloc(const command_line& line);
int set(const command_line& line);
int clear(const command_line& line);
int import_text(const command_line& line);
// Every line of the script is checked before the list is held; then all
// its changes are made in one turn and saved once, or none of them is.
int batch(const command_line& line);

// The list's text in an editor, saved only while the list still holds
// the bytes that were shown; 64 without a terminal to edit on.
int edit(const command_line& line);
// A list too short to load mended: its whole records kept, the rest free,
// the damaged file kept aside; 1 for a list that loads, or a repair not
// confirmed.
int repair(const command_line& line);

// Holding: the list's turn is taken, exclusive or shared, for as long as
// the command it runs goes on; its status is the command's.
int hold(const command_line& line);

}  // namespace slist_cli

#endif  // SLIST_COMMAND_COMMANDS_H_
