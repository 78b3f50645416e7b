// Reading the command line; the texts of --help and --version.
#include "dedup/command_line.h"

#include <getopt.h>

#include <cstdio>

#include "dedup/run.h"
#include "tool_support/list_defaults.h"
#include "tool_support/option_refusal.h"
#include "tool_support/shown_text.h"
#include "tool_support/wait_option.h"

const char kUsageText[] =
    "Usage: dedup [OPTION]... [FILE]\n"
    "Remove the entries of the list FILE (by default slist.dat in the current\n"
    "directory) whose key repeats the key of a lower-numbered entry, report\n"
    "each removal and the total, and save the list.\n"
    "\n"
    "  -n, --dry-run         report what would be removed; change nothing\n"
    "  -q, --quiet           print nothing when the run succeeds (for cron);\n"
    "                        the lines of a failure are printed all the same\n"
    "  -w, --wait=SECONDS    wait at most SECONDS (default 10; 0: not at all)\n"
    "                        while another process holds the list\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Runs take turns on the list: each holds an exclusive flock(2) lock on\n"
    "its lock file, .FILE.lock beside it, from before it reads the list until\n"
    "the new list is in place (a dry run, a shared one), and waits while\n"
    "another process holds it. A script takes the same turn with\n"
    "'flock .slist.dat.lock COMMAND' or 'slist hold -- COMMAND'; a run that\n"
    "COMMAND starts works within it.\n"
    "\n"
    "Exit status:\n"
    "  0   the list is tidied (or, with --dry-run, looked at) and the whole\n"
    "      report was written\n"
    "  1   the list could not be loaded or saved, or another process held\n"
    "      it all the wait long\n"
    "  2   the list is tidied, but the report could not be written\n"
    "  64  an unknown option or a second FILE; nothing was read or written\n";

// DEDUP_VERSION has to be a string literal, since it is joined to its neighbours at compile time.
const char kVersionText[] = "dedup " DEDUP_VERSION "\n";

namespace {

// GNU's closing line for every refusal.
command_line refuse() {
  std::fputs("Try 'dedup --help' for more information.\n", stderr);
  return {command::refused, nullptr, 0, false};
}

// A refused word, quoted, then that line. Apart, and cold, as is the next:
// their buffers would otherwise deepen the stack of every run by pages.
[[gnu::noinline, gnu::cold]] command_line refuse_word(const char* what, const char* word) {
  char value[kShownSize];
  std::fprintf(stderr, "dedup: %s %s\n", what, quoted(word, value));
  return refuse();
}

// What getopt_long refused (`c`, '?' or ':'), then that line.
[[gnu::noinline, gnu::cold]] command_line refuse_option(int c, char** argv);

// --version has no short form.
constexpr int kVersion = 256;

}  // namespace

// What getopt_long reads.
const option kDedupOptions[] = {
    {"dry-run", no_argument, nullptr, 'n'},      {"quiet", no_argument, nullptr, 'q'},
    {"wait", required_argument, nullptr, 'w'},   {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0},
};

namespace {

command_line refuse_option(int c, char** argv) {
  char refusal[kRefusalSize];
  std::fprintf(stderr, "dedup: %s\n", option_refusal(c, argv, kDedupOptions, refusal));
  return refuse();
}

}  // namespace

command_line parse_command_line(int argc, char** argv) {
  command_line line{command::tidy, kDefaultList, kDefaultWaitMs, false};
  bool help = false;
  bool version = false;
  // "+": the options end at the first operand; ":": getopt_long says
  // nothing itself (see option_refusal.h).
  optind = 0;  // reads the whole of argv afresh, as glibc allows
  for (int c; (c = getopt_long(argc, argv, "+:hnqw:", kDedupOptions, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        help = true;
        break;
      case kVersion:
        version = true;
        break;
      case 'n':
        line.what = command::dry_run;
        break;
      case 'q':
        line.quiet = true;
        break;
      case 'w':
        line.wait_ms = wait_from(optarg);
        if (line.wait_ms < 0) return refuse_word("invalid number of seconds:", optarg);
        break;
      default:  // '?' or ':'
        return refuse_option(c, argv);
    }
  }
  if (optind < argc) line.list = argv[optind++];
  if (optind < argc) return refuse_word("extra operand", argv[optind]);
  if (line.list[0] == '\0') {
    std::fputs("dedup: the list's name is empty\n", stderr);
    return refuse();
  }
  if (version) line.what = command::version;
  if (help) line.what = command::help;
  return line;
}
