// What the command line asks for. Every argument that begins with '-' must
// be one of the options below, so that a mistyped option is refused before
// anything is read or written; "--" ends the options, and other arguments
// are ignored. -w takes its number of seconds as the next argument or
// joined to it (-w5); --wait as --wait=5 or --wait 5.
#ifndef DEDUP_COMMAND_LINE_H_
#define DEDUP_COMMAND_LINE_H_

enum class command {
  tidy,     // the run the tool exists for
  dry_run,  // -n, --dry-run: report what would be removed, change nothing
  help,     // -h, --help
  version,  // --version
  refused,  // an option that is not one of those
};

struct command_line {
  command what;
  const char* refused_option;  // with command::refused
  const char* refusal;         // with command::refused: what is wrong with it
  int wait_ms;                 // -w, --wait: how long to wait for the list
};

command_line parse_command_line(int argc, char** argv);

// The texts of --help and --version.
extern const char kUsageText[];
extern const char kVersionText[];

#endif  // DEDUP_COMMAND_LINE_H_
