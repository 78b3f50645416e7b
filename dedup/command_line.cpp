// Reading the command line; the texts of --help and --version.
#include "dedup/command_line.h"

#include <cstring>

const char kUsageText[] =
    "Usage: dedup [OPTION]...\n"
    "Remove the entries of ./slist.dat whose key repeats the key of a\n"
    "lower-numbered entry, report each removal and the total, and save the\n"
    "list.\n"
    "\n"
    "  -n, --dry-run  report what would be removed; change nothing\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Any other argument is ignored, and any other option refused.\n"
    "\n"
    "Exit status:\n"
    "  0   the list is tidied (or, with --dry-run, looked at) and the whole\n"
    "      report was written\n"
    "  1   the list could not be loaded or saved\n"
    "  2   the list is tidied, but the report could not be written\n"
    "  64  an unknown option; nothing was read or written\n";

const char kVersionText[] = "dedup " DEDUP_VERSION "\n";

command_line parse_command_line(int argc, char** argv) {
  command_line line{command::tidy, nullptr};
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) break;
    if (arg[0] != '-') continue;
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      version = true;
    } else if (std::strcmp(arg, "-n") == 0 || std::strcmp(arg, "--dry-run") == 0) {
      line.what = command::dry_run;
    } else {
      return {command::refused, arg};
    }
  }
  if (version) line.what = command::version;
  if (help) line.what = command::help;
  return line;
}
