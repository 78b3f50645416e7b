// slist: looks into a list (./slist.dat, or the FILE named) and changes it
// an entry at a time, through the same load and save as dedup. `slist
// --help` tells the commands and the exit statuses.
#include "slist_command/command_line.h"
#include "slist_command/commands.h"
#include "tool_support/exit_status.h"
#include "tool_support/output_signals.h"
#include "tool_support/standard_output.h"

int main(int argc, char** argv) {
  using namespace slist_cli;
  const command_line line = parse_command_line(argc, argv);
  if (line.what == subcommand::help) return print_and_exit("slist", kUsageText);
  if (line.what == subcommand::version) return print_version_and_exit("slist", kVersionText);
  if (line.what == subcommand::refused) return kExitUsage;
  // hold writes nothing of its own, and its command, as edit's editor,
  // starts with the signals as they were given.
  if (line.what != subcommand::hold && line.what != subcommand::edit) ignore_output_signals();
  switch (line.what) {
    case subcommand::show:
      return show(line);
    case subcommand::find:
      return find(line);
    case subcommand::oldest:
      return oldest(line);
    case subcommand::check:
      return check(line);
    case subcommand::alloc:
      return alloc(line);
    case subcommand::set:
      return set(line);
    case subcommand::clear:
      return clear(line);
    case subcommand::import:
      return import_text(line);
    case subcommand::batch:
      return batch(line);
    case subcommand::edit:
      return edit(line);
    case subcommand::repair:
      return repair(line);
    case subcommand::hold:
      return hold(line);
    default:
      return kExitUsage;
  }
}
