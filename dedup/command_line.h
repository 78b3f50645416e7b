// What the command line asks for, read with getopt_long(3) as GNU tools
// read theirs: bundled short options (-nh), unambiguous abbreviations of
// long ones (--dry), --wait=5 or --wait 5, -w5 or -w 5, and "--" to end the
// options. The options stop at the first operand, whatever POSIXLY_CORRECT
// says, and at most one operand, the list, may follow. Anything else is
// refused before anything is read or written.
#ifndef DEDUP_COMMAND_LINE_H_
#define DEDUP_COMMAND_LINE_H_

enum class command {
  tidy,     // the run the tool exists for
  dry_run,  // -n, --dry-run: report what would be removed, change nothing
  help,     // -h, --help
  version,  // --version
  refused,  // anything else; the reason is already on standard error
};

struct command_line {
  command what;
  const char* list;  // the list's name, as given; by default "slist.dat"
  int wait_ms;       // -w, --wait: how long to wait for the list
  bool quiet;        // -q, --quiet: nothing on standard output but failures
};

// Reads argv. A refusal is said on standard error, GNU's way, with the hint
// to see --help.
command_line parse_command_line(int argc, char** argv);

// The texts of --help and --version.
extern const char kUsageText[];
extern const char kVersionText[];  // the first line of --version

// The options getopt_long reads, ending in an all-zero one; each has its
// line in kUsageText.
extern const struct option kDedupOptions[];

#endif  // DEDUP_COMMAND_LINE_H_
