// Reading the command line; the texts of --help and --version.
#include "slist_command/command_line.h"

#include <getopt.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <slist/slist.h>

#include "slist_command/fields.h"
#include "tool_support/exit_status.h"
#include "tool_support/option_refusal.h"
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
    "  show [--all] --verify  the same entries as lines for batch to check the\n"
    "                         list against: verify INDEX KEY FLAGS STAMP, and\n"
    "                         verify INDEX free for a free entry (with --all)\n"
    "  find KEY               the index of the first entry with KEY\n"
    "  oldest                 the index of the used entry with the oldest stamp\n"
    "  check                  the entries whose key repeats a lower-numbered\n"
    "                         entry's, as dedup reports them; changes nothing\n"
    "  alloc KEY              give KEY an entry (a free one, else the oldest),\n"
    "                         stamped now, and print its index; a KEY that has\n"
    "                         an entry already keeps it, and its index is printed\n"
    "  set INDEX [--key=KEY] [--flags=FLAGS] [--stamp=STAMP]\n"
    "                         change those fields of entry INDEX; STAMP may be\n"
    "                         'now' or a UTC date, 2024-01-01T00:00:00Z\n"
    "  clear INDEX            free entry INDEX (key 0; flags and stamp stay)\n"
    "  import TEXT            make the list from TEXT ('-' for standard input):\n"
    "                         what 'show --all' or 'show --all --json' printed\n"
    "  import --merge TEXT    change only the entries TEXT gives, in either form,\n"
    "                         and leave the others as they are\n"
    "  batch [--file=SCRIPT]  make the changes in SCRIPT (standard input by\n"
    "                         default), one a line: alloc, set and clear as\n"
    "                         above, and verify lines, which stop the batch\n"
    "                         unless the entry is so; every line is checked\n"
    "                         first, then all are made in one turn and one\n"
    "                         save, or none; prints the indices alloc gave\n"
    "  edit                   edit the list's text (as 'show --all' prints it) in\n"
    "                         $VISUAL, $EDITOR, sensible-editor or vi, and save\n"
    "                         it if the list is still as it was shown\n"
    "  repair [--yes]         show the whole entries of a list too short to load,\n"
    "                         and save them as a whole list (asking first, unless\n"
    "                         --yes), keeping the damaged file under a new name\n"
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
    "Exit status, as grep's:\n"
    "  0   yes, or done, and the whole output was written\n"
    "  1   no: find or oldest found no entry, check found a repeated key, a\n"
    "      batch's verify found its entry otherwise (nothing was written), or\n"
    "      repair found nothing to mend or was not told to go on\n"
    "  2   trouble, said on standard error: the list could not be held, loaded\n"
    "      or saved, a text to import or a script to batch had a fault, or the\n"
    "      output could not be written (a change is saved all the same)\n"
    "  64  a refused command line, or edit without a terminal; nothing was\n"
    "      read or written\n"
    "hold ends with COMMAND's status (128 + N when signal N ended it), or with\n"
    "1 when the list could not be held, 126 when COMMAND could not be run and\n"
    "127 when it was not found.\n";

// DEDUP_VERSION has to be a string literal macro, since the three pieces are joined at compile
// time.
const char kVersionText[] = "slist " DEDUP_VERSION "\n";

namespace {

constexpr int kVersion = 256;
constexpr int kAll = 257;
constexpr int kJson = 258;
constexpr int kKey = 259;
constexpr int kFlags = 260;
constexpr int kStamp = 261;
constexpr int kVerify = 262;
constexpr int kFile = 263;
constexpr int kShared = 264;
constexpr int kMerge = 265;
constexpr int kYes = 266;

// Every command takes these too.
constexpr option kCommonOptions[] = {
    {"wait", required_argument, nullptr, 'w'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};
// A command's own options (`own`, ended by a null entry), then the common
// ones, then the end.
constexpr size_t kCommonCount = std::size(kCommonOptions) - 1;
template <size_t N>
constexpr std::array<option, N - 1 + kCommonCount + 1> with_common(const option (&own)[N]) {
  std::array<option, N - 1 + kCommonCount + 1> all{};
  for (size_t i = 0; i + 1 < N; ++i) all[i] = own[i];
  for (size_t i = 0; i < kCommonCount; ++i) all[N - 1 + i] = kCommonOptions[i];
  all[N - 1 + kCommonCount] = {nullptr, 0, nullptr, 0};
  return all;
}
constexpr option kShowOwn[] = {
    {"all", no_argument, nullptr, kAll},
    {"json", no_argument, nullptr, kJson},
    {"verify", no_argument, nullptr, kVerify},
    {nullptr, 0, nullptr, 0},
};
// On a line of a batch, set has only these.
constexpr option kSetFieldOptions[] = {
    {"key", required_argument, nullptr, kKey},
    {"flags", required_argument, nullptr, kFlags},
    {"stamp", required_argument, nullptr, kStamp},
    {nullptr, 0, nullptr, 0},
};
constexpr option kBatchOwn[] = {{"file", required_argument, nullptr, kFile}, {}};
constexpr option kImportOwn[] = {{"merge", no_argument, nullptr, kMerge}, {}};
constexpr option kRepairOwn[] = {{"yes", no_argument, nullptr, kYes}, {}};
constexpr option kHoldOwn[] = {{"shared", no_argument, nullptr, kShared}, {}};
constexpr auto kShowOptions = with_common(kShowOwn);
constexpr auto kSetOptions = with_common(kSetFieldOptions);
constexpr auto kBatchOptions = with_common(kBatchOwn);
constexpr auto kImportOptions = with_common(kImportOwn);
constexpr auto kRepairOptions = with_common(kRepairOwn);
constexpr auto kHoldOptions = with_common(kHoldOwn);
// On a line of a batch a change has only its own options: the batch's
// command line says how long to wait, and --help and --version answer
// nothing there.
constexpr option kNoOptions[] = {{nullptr, 0, nullptr, 0}};

struct command_form {
  const char* name;
  subcommand what;
  const char* operand;  // what comes before FILE, or nullptr
  const option* options;
  const option* batch_options;  // on a line of a batch; nullptr where a batch does not take it
};

constexpr command_form kCommands[] = {
    {"show", subcommand::show, nullptr, kShowOptions.data(), nullptr},
    {"find", subcommand::find, "KEY", kCommonOptions, nullptr},
    {"oldest", subcommand::oldest, nullptr, kCommonOptions, nullptr},
    {"check", subcommand::check, nullptr, kCommonOptions, nullptr},
    {"alloc", subcommand::alloc, "KEY", kCommonOptions, kNoOptions},
    {"set", subcommand::set, "INDEX", kSetOptions.data(), kSetFieldOptions},
    {"clear", subcommand::clear, "INDEX", kCommonOptions, kNoOptions},
    {"import", subcommand::import, "TEXT", kImportOptions.data(), nullptr},
    {"batch", subcommand::batch, nullptr, kBatchOptions.data(), nullptr},
    {"edit", subcommand::edit, nullptr, kCommonOptions, nullptr},
    {"repair", subcommand::repair, nullptr, kRepairOptions.data(), nullptr},
    {"hold", subcommand::hold, nullptr, kHoldOptions.data(), nullptr},
};

const command_form* form_named(const char* name) {
  for (const command_form& form : kCommands) {
    if (std::strcmp(name, form.name) == 0) return &form;
  }
  return nullptr;
}

// Starts from a fresh command_line, so options read before --help or --version leave nothing
// behind in the answer.
command_line only(subcommand what) {
  command_line line;
  line.what = what;
  return line;
}

// GNU's closing line for every refusal.
command_line refuse() {
  std::fputs("Try 'slist --help' for more information.\n", stderr);
  // A default command_line has `what` at refused, so nothing half parsed reaches the caller.
  return command_line{};
}

// With the reason first.
command_line refuse(const std::string& reason) {
  std::fprintf(stderr, "slist: %s\n", reason.c_str());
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
  // read_field allows all 32 bits, which lets 0x10000 get this far and be refused with its own
  // explanation rather than as out of range.
  if (!read_field(field::flags, text, &number, reason)) return false;
  *flags = static_cast<uint32_t>(number);
  if ((*flags & SLIST_TRANSIENT_FLAGS) == 0) return true;
  *reason = "flags " + in_quotes(text) +
            " set bits 16 to 31, which every save clears: they could not be kept";
  return false;
}

// One getopt_long option, its value checked at once, so that a bad value
// given before a good one is refused too. False, with the reason, for one
// that is refused.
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
    case kVerify:
      line.verify = true;
      return true;
    case kMerge:
      line.merge = true;
      return true;
    case kShared:
      line.shared = true;
      return true;
    case kYes:
      line.yes = true;
      return true;
    case kFile:
      line.text = optarg;
      if (optarg[0] != '\0') return true;
      *reason = "the script's name is empty";
      return false;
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
      if (!read_stamp(optarg, &line.stamp, reason)) return false;
      line.has_stamp = true;
      return true;
    default:  // an option of the table that this list does not take
      *reason = "option not taken here";
      return false;
  }
}

// Checks the command's operand and fills it in; the reason of a refusal.
bool check_operand(command_line& line, subcommand what, const char* operand, std::string* reason) {
  int64_t number = 0;
  switch (what) {
    case subcommand::show:
      if (!line.verify || !line.json) return true;
      *reason = "--verify and --json are two forms of the view: give one of them";
      return false;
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
    case subcommand::batch:
      if (line.text == nullptr) line.text = "-";
      return true;
    default:
      return true;
  }
}

// Where a command's words come from. The command line gives FILE after
// the operand, and the common options; a line of a batch gives neither,
// and its faults are told with the line they are on.
enum class words_from { command_line, batch_line };

// What getopt_long refused, which it leaves unsaid (see option_refusal.h).
std::string getopt_refusal(int c, char** argv, const option* options) {
  char refusal[kRefusalSize];
  return option_refusal(c, argv, options, refusal);
}

// Reads the words after a command's name (argv[0] stands for it) as `form`
// takes them from `from`: the options, each value checked as it comes, so
// that a bad value given before a good one is refused too, and the
// operands in any order ("-": each in turn, as code 1) until "--"; then,
// unless --help or --version was asked for, the number of operands and the
// operand itself. False, with the reason, for words that are refused.
bool read_command_words(const command_form& form, words_from from, int argc, char** argv,
                        command_line& line, option_values& values, std::string* reason) {
  const bool batch_line = from == words_from::batch_line;
  const option* options = batch_line ? form.batch_options : form.options;
  const int needed = form.operand != nullptr ? 1 : 0;
  const int most = needed + (batch_line ? 0 : 1);  // FILE after the operand
  // The first three operands: room for the command's own, FILE, and a
  // first extra one to name.
  const char* operands[3] = {};
  int count = 0;
  const auto extra = [&] {
    *reason = "extra operand " + in_quotes(operands[most]);
    return false;
  };
  optind = 0;
  for (int c; (c = getopt_long(argc, argv, batch_line ? "-:" : "-:hw:", options, nullptr)) != -1;) {
    if (c == 1) {
      if (count == 3) return extra();
      operands[count++] = optarg;
    } else if (c == '?' || c == ':') {
      *reason = getopt_refusal(c, argv, options);
      return false;
    } else if (!take_option(c, line, values, reason)) {
      return false;
    }
  }
  // hold's COMMAND follows "--", where getopt_long stops: its words are
  // the command's, not operands.
  if (form.what == subcommand::hold) {
    if (optind > 0 && optind < argc && std::strcmp(argv[optind - 1], "--") == 0) {
      line.command = argv + optind;
      argc = optind;
    } else if (!values.help && !values.version) {
      *reason = "hold needs '--' and then a COMMAND";
      return false;
    }
  }
  for (; optind < argc; ++optind) {
    if (count == 3) return extra();
    operands[count++] = argv[optind];
  }
  if (values.help || values.version) return true;
  if (count < needed) {
    *reason = std::string("missing ") + form.operand;
    return false;
  }
  if (count > most) return extra();
  if (count == needed + 1) {
    line.list = operands[needed];
    if (line.list[0] == '\0') {
      *reason = "the list's name is empty";
      return false;
    }
  }
  return check_operand(line, form.what, needed == 1 ? operands[0] : nullptr, reason);
}

}  // namespace

const option* slist_common_options() { return kCommonOptions; }

std::vector<command_options> slist_commands() {
  std::vector<command_options> commands;
  for (const command_form& form : kCommands) commands.push_back({form.name, form.options});
  return commands;
}

command_line parse_command_line(int argc, char** argv) {
  command_line line;
  option_values values;
  // A command's words are read with its name in argv[0].
  static char name[] = "slist";
  argv[0] = name;
  // The common options, up to the command ("+": stop at the first operand;
  // ":": getopt_long says nothing itself).
  optind = 0;  // reads argv afresh, as glibc allows
  std::string reason;
  for (int c; (c = getopt_long(argc, argv, "+:hw:", kCommonOptions, nullptr)) != -1;) {
    if (c == '?' || c == ':') return refuse(getopt_refusal(c, argv, kCommonOptions));
    if (!take_option(c, line, values, &reason)) return refuse(reason);
  }
  const int at = optind;
  if (at >= argc) {
    if (values.help) return only(subcommand::help);
    if (values.version) return only(subcommand::version);
    return refuse("missing command");
  }
  const command_form* form = form_named(argv[at]);
  if (form == nullptr) {
    if (values.help) return only(subcommand::help);
    return refuse("unknown command " + in_quotes(argv[at]));
  }
  argv[at] = name;
  if (!read_command_words(*form, words_from::command_line, argc - at, argv + at, line, values,
                          &reason)) {
    return refuse(reason);
  }
  if (values.help) return only(subcommand::help);
  if (values.version) return only(subcommand::version);
  line.what = form->what;
  return line;
}

bool parse_change(std::vector<std::string> words, command_line* change, std::string* reason) {
  const command_form* form = form_named(words[0].c_str());
  if (form == nullptr || form->batch_options == nullptr) {
    *reason =
        "unknown command " + in_quotes(words[0]) + "; a batch takes alloc, set, clear and verify";
    return false;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  *change = command_line{};
  option_values values;  // a batch line's options hold no --help or --version
  if (!read_command_words(*form, words_from::batch_line, static_cast<int>(words.size()),
                          argv.data(), *change, values, reason)) {
    return false;
  }
  change->what = form->what;
  return true;
}

}  // namespace slist_cli
