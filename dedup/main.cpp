// dedup: removes the entries of a list (./slist.dat, or the FILE named)
// whose key repeats the key of a lower-numbered entry, reports each removal
// and the total, and writes the list back. `dedup --help` tells the options.
//
// Exit status:
//   0   the tidied list is in place (or, with --dry-run, the list was looked
//       at) and the report was written;
//   1   the list could not be loaded or saved, or another process held it
//       all the wait long: the list is as it was, unless the save failed
//       while rewriting it in place or only in syncing its directory after
//       the rename;
//   2   the tidied list is in place, but the report could not be written
//       (or --help or --version could not be);
//   64  an unknown option or a second operand: nothing was read or written.
#include <cstdlib>

#include "dedup/command_line.h"
#include "dedup/run.h"
#include "tool_support/output_signals.h"
#include "tool_support/standard_output.h"

int main(int argc, char** argv) {
  const command_line line = parse_command_line(argc, argv);
  switch (line.what) {
    case command::help:
      return print_and_exit("dedup", kUsageText);
    case command::version:
      return print_version_and_exit("dedup", kVersionText);
    case command::refused:
      return kExitUsage;
    case command::tidy:
    case command::dry_run:
      break;
  }
  ignore_output_signals();
  // Every run ends with its output delivered and standard output closed
  // (standard error has no buffer), and its list released: nothing is left
  // for the C library's teardown, which would only touch pages for the
  // first time to find that out.
  std::_Exit(dedup_run(line.list, line.what == command::dry_run, line.wait_ms, line.quiet));
}
