// Reading the command line; the texts of --help and --version.
#include "dedup/command_line.h"

#include <climits>
#include <cstring>

#include "dedup/run.h"

const char kUsageText[] =
    "Usage: dedup [OPTION]...\n"
    "Remove the entries of ./slist.dat whose key repeats the key of a\n"
    "lower-numbered entry, report each removal and the total, and save the\n"
    "list.\n"
    "\n"
    "  -n, --dry-run         report what would be removed; change nothing\n"
    "  -w, --wait=SECONDS    wait at most SECONDS (default 10; 0: not at all)\n"
    "                        while another process holds the list\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Any other argument is ignored, and any other option refused.\n"
    "\n"
    "Runs take turns on the list: each holds an exclusive flock(2) lock on\n"
    "slist.dat from before it reads the list until the new list is in place\n"
    "(a dry run, a shared one), and waits while another process holds it. A\n"
    "script takes the same lock with 'flock slist.dat COMMAND'.\n"
    "\n"
    "Exit status:\n"
    "  0   the list is tidied (or, with --dry-run, looked at) and the whole\n"
    "      report was written\n"
    "  1   the list could not be loaded or saved, or another process held\n"
    "      it all the wait long\n"
    "  2   the list is tidied, but the report could not be written\n"
    "  64  an unknown option; nothing was read or written\n";

const char kVersionText[] = "dedup " DEDUP_VERSION "\n";

namespace {

// A number of seconds, whole or decimal ("5", "0.25"), as milliseconds
// rounded up; -1 if it is not one. Waits beyond what an int holds are as
// good as for ever. Read digit by digit: strtod would bring the whole of the
// C library's floating-point reading into a program that starts in
// microseconds.
int wait_from(const char* text) {
  const char* at = text;
  long long ms = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    if (ms < INT_MAX) ms = ms * 10 + (*at - '0') * 1000LL;
  }
  const bool whole = at != text;
  bool fraction = false;
  if (*at == '.') {
    constexpr int kPlace[] = {100, 10, 1};  // milliseconds per digit
    bool rest = false;                      // a part of a millisecond, rounded up
    int place = 0;
    for (++at; *at >= '0' && *at <= '9'; ++at, ++place) {
      if (place < 3) {
        ms += (*at - '0') * kPlace[place];
      } else if (*at != '0') {
        rest = true;
      }
    }
    fraction = place > 0;
    if (rest) ++ms;
  }
  if ((!whole && !fraction) || *at != '\0') return -1;
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

command_line refuse(const char* option, const char* why) {
  return {command::refused, option, why, 0};
}

}  // namespace

command_line parse_command_line(int argc, char** argv) {
  command_line line{command::tidy, nullptr, nullptr, kDefaultWaitMs};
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
    } else if (std::strncmp(arg, "-w", 2) == 0 || std::strncmp(arg, "--wait", 6) == 0) {
      const char* value = nullptr;
      if (std::strcmp(arg, "-w") == 0 || std::strcmp(arg, "--wait") == 0) {
        if (i + 1 == argc) return refuse(arg, "needs a number of seconds");
        value = argv[++i];
      } else if (arg[1] == 'w') {
        value = arg + 2;
      } else if (arg[6] == '=') {
        value = arg + 7;
      } else {
        return refuse(arg, nullptr);
      }
      line.wait_ms = wait_from(value);
      if (line.wait_ms < 0) return refuse(arg, "needs a number of seconds");
    } else {
      return refuse(arg, nullptr);
    }
  }
  if (version) line.what = command::version;
  if (help) line.what = command::help;
  return line;
}
