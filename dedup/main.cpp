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
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dedup/command_line.h"
#include "dedup/run.h"

namespace {

// Text that cannot be written is said on standard error, like a lost
// report.
int print_and_exit(const char* text) {
  int error = std::fputs(text, stdout) >= 0 ? 0 : errno;
  if (std::fclose(stdout) != 0 && error == 0) error = errno;
  if (error == 0) return kExitDone;
  std::fprintf(stderr, "dedup: write error: %s\n", std::strerror(error));
  return kExitReportLost;
}

// sigaction itself rather than signal(), which builds a mask and sets
// SA_RESTART, neither of which matters to an ignored signal.
void ignore_signal(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigaction(number, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const command_line line = parse_command_line(argc, argv);
  switch (line.what) {
    case command::help:
      return print_and_exit(kUsageText);
    case command::version:
      return print_and_exit(kVersionText);
    case command::refused:
      return kExitUsage;
    case command::tidy:
    case command::dry_run:
      break;
  }
  // A reader that goes away must not stop the run between the scan and the
  // save: a broken pipe counts as lost output like any other write error.
  ignore_signal(SIGPIPE);
  // Nor may a file size limit end it without a word: a write past the limit
  // then fails with EFBIG, and the run reports it as a write error.
  ignore_signal(SIGXFSZ);
  return dedup_run(line.list, line.what == command::dry_run, line.wait_ms);
}
