// Reading the command line; the texts of --help and --version.
#include "slist_command/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <slist/slist.h>

#include "slist_command/fields.h"
#include "tool_support/exit_status.h"
#include "tool_support/wait_option.h"

namespace slist_cli {

const char kUsageText[] =
    "Usage: slist [OPTION]... COMMAND [ARGUMENT]... [FILE]\n"
    "Look into the list FILE (by default slist.dat in the current directory),\n"
    "or change it an entry at a time.\n"
    "\n"
    "Commands:\n"
    "  show [--all] [--json]  the used entries (every entry with --all), one a\n"
    "                         line: INDEX KEY FLAGS STAMP DATE, the flags in\n"
    "                         hexadecimal and the date in UTC; with --json, one\n"
    "                         JSON array of {\"index\", \"key\", \"flags\", \"stamp\"}\n"
    "  find KEY               the index of the first entry with KEY\n"
    "  oldest                 the index of the used entry with the oldest stamp\n"
    "  check                  the entries whose key repeats a lower-numbered\n"
    "                         entry's, as dedup reports them; changes nothing\n"
    "  alloc KEY              give KEY an entry (a free one, else the oldest),\n"
    "                         stamped now, and print its index\n"
    "  set INDEX [--key=KEY] [--flags=FLAGS] [--stamp=STAMP]\n"
    "                         change those fields of entry INDEX\n"
    "  clear INDEX            free entry INDEX (key 0; flags and stamp stay)\n"
    "  import TEXT            make the list from TEXT ('-' for standard input):\n"
    "                         what 'show --all' or 'show --all --json' printed\n"
    "  hold [--shared] [FILE] -- COMMAND [ARGUMENT]...\n"
    "                         take the list's turn, run COMMAND, and let go when\n"
    "                         it ends: the dedup and slist runs it starts work\n"
    "                         within that turn, and nothing else changes the list\n"
    "                         meanwhile (--shared: others may read, and so may\n"
    "                         COMMAND's runs, but none may change it)\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x. An index is 0 to 999, a key\n"
    "0 to 4294967295 (0 marks a free entry), flags bits 0 to 15 (0x0 to 0xffff;\n"
    "every save clears bits 16 to 31), a stamp -2147483648 to 2147483647\n"
    "seconds since 1970-01-01 00:00:00 UTC.\n"
    "\n"
    "  -w, --wait=SECONDS     wait at most SECONDS (default 10; 0: not at all)\n"
    "                         while another process holds the list\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "The commands that change the list take its turn, an exclusive flock(2)\n"
    "lock on the lock file .FILE.lock beside it, from before they read it until\n"
    "the new list is in place, the others a shared one, and wait while another\n"
    "process holds it, as dedup does; a script takes the same turn with\n"
    "'flock .slist.dat.lock COMMAND' or 'slist hold -- COMMAND'.\n"
    "\n"
    "Exit status:\n"
    "  0   done, and the whole output was written\n"
    "  1   find or oldest found no entry, or check found a repeated key; or\n"
    "      the list could not be loaded or saved, or another process held it\n"
    "      all the wait long (said on standard error)\n"
    "  2   done, but the output could not be written\n"
    "  64  a refused command line; nothing was read or written\n"
    "hold ends with COMMAND's status (128 + N when signal N ended it), or with\n"
    "1 when the list could not be held, 126 when COMMAND could not be run and\n"
    "127 when it was not found.\n";

const char kVersionText[] = "slist " DEDUP_VERSION "\n";

namespace {

constexpr int kVersion = 256;
constexpr int kAll = 257;
constexpr int kJson = 258;
constexpr int kKey = 259;
constexpr int kFlags = 260;
constexpr int kStamp = 261;
constexpr int kShared = 262;

// Every command takes these too.
constexpr option kCommonOptions[] = {
    {"wait", required_argument, nullptr, 'w'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};
constexpr option kShowOptions[] = {
    {"all", no_argument, nullptr, kAll},
    {"json", no_argument, nullptr, kJson},
    kCommonOptions[0],
    kCommonOptions[1],
    kCommonOptions[2],
    {nullptr, 0, nullptr, 0},
};
constexpr option kSetOptions[] = {
    {"key", required_argument, nullptr, kKey},
    {"flags", required_argument, nullptr, kFlags},
    {"stamp", required_argument, nullptr, kStamp},
    kCommonOptions[0],
    kCommonOptions[1],
    kCommonOptions[2],
    {nullptr, 0, nullptr, 0},
};

constexpr option kHoldOptions[] = {
    {"shared", no_argument, nullptr, kShared},
    kCommonOptions[0],
    kCommonOptions[1],
    kCommonOptions[2],
    {nullptr, 0, nullptr, 0},
};

struct command_form {
  const char* name;
  subcommand what;
  const char* operand;  // what comes before FILE, or nullptr
  const option* options;
};

constexpr command_form kCommands[] = {
    {"show", subcommand::show, nullptr, kShowOptions},
    {"find", subcommand::find, "KEY", kCommonOptions},
    {"oldest", subcommand::oldest, nullptr, kCommonOptions},
    {"check", subcommand::check, nullptr, kCommonOptions},
    {"alloc", subcommand::alloc, "KEY", kCommonOptions},
    {"set", subcommand::set, "INDEX", kSetOptions},
    {"clear", subcommand::clear, "INDEX", kCommonOptions},
    {"import", subcommand::import, "TEXT", kCommonOptions},
    {"hold", subcommand::hold, nullptr, kHoldOptions},
};

command_line only(subcommand what) {
  command_line line;
  line.what = what;
  return line;
}

// GNU's closing line for every refusal.
command_line refuse() {
  std::fputs("Try 'slist --help' for more information.\n", stderr);
  return command_line{};
}

// With the reason first, unless getopt_long has said it already.
command_line refuse(const std::string& reason) {
  if (!reason.empty()) std::fprintf(stderr, "slist: %s\n", reason.c_str());
  return refuse();
}

// What the options asked for besides the command line's own fields.
struct option_values {
  bool help = false;
  bool version = false;
};

// The value of --flags: bits 16 to 31 could never be kept.
bool read_flags(const char* text, uint32_t* flags, std::string* reason) {
  int64_t number = 0;
  if (!read_field(field::flags, text, &number, reason)) return false;
  *flags = static_cast<uint32_t>(number);
  if ((*flags & SLIST_TRANSIENT_FLAGS) == 0) return true;
  *reason = "flags " + in_quotes(text) +
            " set bits 16 to 31, which every save clears: they could not be kept";
  return false;
}

// One getopt_long option, its value checked at once, so that a bad value
// given before a good one is refused too. False, with the reason (or none,
// when getopt_long has said it), for one that is refused.
bool take_option(int c, command_line& line, option_values& values, std::string* reason) {
  int64_t number = 0;
  switch (c) {
    case 'h':
      values.help = true;
      return true;
    case kVersion:
      values.version = true;
      return true;
    case 'w':
      line.wait_ms = wait_from(optarg);
      if (line.wait_ms >= 0) return true;
      *reason = "invalid number of seconds: " + in_quotes(optarg);
      return false;
    case kAll:
      line.all = true;
      return true;
    case kJson:
      line.json = true;
      return true;
    case kShared:
      line.shared = true;
      return true;
    case kKey:
      if (!read_field(field::key, optarg, &number, reason)) return false;
      line.key = static_cast<uint32_t>(number);
      line.has_key = true;
      return true;
    case kFlags:
      if (!read_flags(optarg, &line.flags, reason)) return false;
      line.has_flags = true;
      return true;
    case kStamp:
      if (!read_field(field::stamp, optarg, &number, reason)) return false;
      line.stamp = static_cast<int32_t>(number);
      line.has_stamp = true;
      return true;
    default:
      return false;
  }
}

// Checks the command's operand and fills it in; the reason of a refusal.
bool check_operand(command_line& line, subcommand what, const char* operand, std::string* reason) {
  int64_t number = 0;
  switch (what) {
    case subcommand::find:
    case subcommand::alloc:
      if (!read_field(field::key, operand, &number, reason)) return false;
      line.key = static_cast<uint32_t>(number);
      if (what == subcommand::alloc && line.key == 0) {
        *reason =
            "key " + in_quotes(operand) + " marks a free entry: alloc needs a key other than 0";
        return false;
      }
      return true;
    case subcommand::set:
      if (!line.has_key && !line.has_flags && !line.has_stamp) {
        *reason = "set needs --key, --flags or --stamp";
        return false;
      }
      [[fallthrough]];
    case subcommand::clear:
      if (!read_field(field::index, operand, &number, reason)) return false;
      line.index = static_cast<int>(number);
      return true;
    case subcommand::import:
      line.text = operand;
      if (operand[0] != '\0') return true;
      *reason = "the text's name is empty";
      return false;
    default:
      return true;
  }
}

// hold's operands: [FILE] before "--", the command after it.
command_line hold_command(command_line line, const char* const (&operands)[3], int count,
                          bool after_dashes, char* const* command) {
  if (!after_dashes || command[0] == nullptr) return refuse("hold needs '--' and then a COMMAND");
  if (count > 1) return refuse("extra operand " + in_quotes(operands[1]));
  if (count == 1) line.list = operands[0];
  if (line.list[0] == '\0') return refuse("the list's name is empty");
  line.command = command;
  line.what = subcommand::hold;
  return line;
}

}  // namespace

command_line parse_command_line(int argc, char** argv) {
  command_line line;
  option_values values;
  // getopt_long names the program in its messages by argv[0].
  static char name[] = "slist";
  argv[0] = name;
  // The common options, up to the command ("+": stop at the first operand).
  optind = 0;  // reads argv afresh, as glibc allows
  std::string reason;
  for (int c; (c = getopt_long(argc, argv, "+hw:", kCommonOptions, nullptr)) != -1;) {
    if (!take_option(c, line, values, &reason)) return refuse(reason);
  }
  const int at = optind;
  if (at >= argc) {
    if (values.help) return only(subcommand::help);
    if (values.version) return only(subcommand::version);
    return refuse("missing command");
  }
  const command_form* form = nullptr;
  for (const command_form& s : kCommands) {
    if (std::strcmp(argv[at], s.name) == 0) form = &s;
  }
  if (form == nullptr) {
    if (values.help) return only(subcommand::help);
    return refuse("unknown command " + in_quotes(argv[at]));
  }
  // The command's own options and its operands, in any order ("-": each
  // operand in turn, as code 1), until "--".
  argv[at] = name;
  const int needed = form->operand != nullptr ? 1 : 0;
  // The command's operand, FILE, and a first extra one to name.
  const char* operands[3] = {};
  int count = 0;
  const auto extra = [&] { return refuse("extra operand " + in_quotes(operands[needed + 1])); };
  const int sub_argc = argc - at;
  char** sub_argv = argv + at;
  optind = 0;
  for (int c; (c = getopt_long(sub_argc, sub_argv, "-hw:", form->options, nullptr)) != -1;) {
    if (c == 1) {
      if (count == 3) return extra();
      operands[count++] = optarg;
    } else if (!take_option(c, line, values, &reason)) {
      return refuse(reason);
    }
  }
  if (form->what == subcommand::hold && !values.help && !values.version) {
    // getopt_long stops just after "--", or at the end.
    const bool after_dashes = optind > 0 && std::strcmp(sub_argv[optind - 1], "--") == 0;
    return hold_command(line, operands, count, after_dashes, sub_argv + optind);
  }
  for (; optind < sub_argc; ++optind) {
    if (count == 3) return extra();
    operands[count++] = sub_argv[optind];
  }
  if (values.help) return only(subcommand::help);
  if (values.version) return only(subcommand::version);
  if (count < needed) return refuse(std::string("missing ") + form->operand);
  if (count > needed + 1) return extra();
  if (count == needed + 1) line.list = operands[needed];
  if (line.list[0] == '\0') return refuse("the list's name is empty");
  if (!check_operand(line, form->what, needed == 1 ? operands[0] : nullptr, &reason)) {
    return refuse(reason);
  }
  line.what = form->what;
  return line;
}

}  // namespace slist_cli
