// What the slist command line asks for, read with getopt_long(3) as GNU
// tools read theirs: `slist [OPTION]... COMMAND [ARGUMENT]... [FILE]`. The
// options before COMMAND are the common ones (--wait, --help, --version);
// after it they may come before, between or after the operands, whatever
// POSIXLY_CORRECT says, until "--". Every number is read and checked here,
// so that a refused command line has read and written nothing.
#ifndef SLIST_COMMAND_COMMAND_LINE_H_
#define SLIST_COMMAND_COMMAND_LINE_H_

#include <getopt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool_support/exit_status.h"
#include "tool_support/list_defaults.h"

namespace slist_cli {

enum class subcommand {
  show,
  find,
  oldest,
  check,
  alloc,
  set,
  clear,
  import,
  batch,
  edit,
  repair,
  hold,
  help,     // --help, anywhere
  version,  // --version
  refused,  // the reason is already on standard error
};

struct command_line {
  subcommand what = subcommand::refused;
  const char* list = kDefaultList;  // the list's name, as given
  int wait_ms = kDefaultWaitMs;
  bool all = false;     // show --all
  bool json = false;    // show --json
  bool verify = false;  // show --verify
  int index = 0;        // set, clear
  uint32_t key = 0;     // find, alloc; set with has_key
  uint32_t flags = 0;
  int32_t stamp = 0;
  bool has_key = false;  // set: which fields to change
  bool has_flags = false;
  bool has_stamp = false;
  // import: the text's file; batch: the script's; "-" for standard input
  const char* text = nullptr;
  bool shared = false;             // hold --shared
  bool merge = false;              // import --merge: only the entries the text gives
  bool yes = false;                // repair --yes: without asking
  char* const* command = nullptr;  // hold: the command to run and its arguments, null-ended
};

command_line parse_command_line(int argc, char** argv);

// A change as a line of a batch gives it, in the words the command line
// takes after COMMAND, with words[0] the command: `alloc KEY`, `set INDEX
// [--key=K] [--flags=F] [--stamp=S]` or `clear INDEX`, without FILE and
// without the options every command takes. Every word is checked as the
// command line checks it, and refused for the same reason, but nothing is
// said: false, with the reason, for a refused line.
bool parse_change(std::vector<std::string> words, command_line* change, std::string* reason);

extern const char kUsageText[];
extern const char kVersionText[];  // the first line of --version

// What getopt_long reads, each table ending in an all-zero option: the
// options every command takes, and each command's own with them. Every one
// has its place in kUsageText.
const option* slist_common_options();
struct command_options {
  const char* name;
  const option* options;
};
std::vector<command_options> slist_commands();

}  // namespace slist_cli

#endif  // SLIST_COMMAND_COMMAND_LINE_H_
