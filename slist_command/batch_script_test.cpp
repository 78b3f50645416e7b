// A batch's script read and checked: each line becomes the step it says, in
// the words slist's command line takes, and every faulty line is found, at
// its line, with the command line's own reason.
#include "slist_command/batch_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "slist_command/entry_text.h"

namespace slist_cli {
namespace {

// A step as a short text that names every field it holds.
std::string described(const batch_step& step) {
  std::ostringstream out;
  out << step.line << ": ";
  // A step carries both a check and a change, and only the one that its kind names is read here.
  if (step.what == step_kind::verify) {
    const entry_check& c = step.check;
    out << "verify " << c.index;
    // For a free check the entry's fields stay out of the text, so no expectation can depend on
    // what they hold.
    if (c.free) {
      out << " free";
    } else {
      // The stream stays in hexadecimal once told to, so it is set back before the stamp: a stamp
      // of -1 would otherwise come out as ffffffff.
      out << " " << c.entry.key << " 0x" << std::hex << c.entry.flags << std::dec << " "
          << c.entry.stamp;
    }
    return out.str();
  }
  const command_line& change = step.change;
  switch (change.what) {
    case subcommand::alloc:
      out << "alloc " << change.key;
      break;
    case subcommand::set:
      out << "set " << change.index;
      // Only fields marked as given are printed, which keeps a flags value of 0 apart from flags
      // not given. The order is fixed, whatever the line's own: "--stamp -2147483648 --key=1" is
      // told as "key 1 stamp -2147483648".
      if (change.has_key) out << " key " << change.key;
      if (change.has_flags) out << " flags 0x" << std::hex << change.flags << std::dec;
      if (change.has_stamp) out << " stamp " << change.stamp;
      break;
    case subcommand::clear:
      out << "clear " << change.index;
      break;
    default:
      // No expected text holds these words, so a subcommand that is no change fails the comparison
      // and shows in its output.
      out << "not a change";
  }
  return out.str();
}

// Steps come first and faults after them, not in the script's order; their line numbers tell where
// each stood. An empty result means neither a step nor a fault.
std::string described(const batch_script& script) {
  std::string said;
  for (const batch_step& step : script.steps) said += described(step) + "\n";
  for (const text_fault& f : script.faults)
    said += "fault " + std::to_string(f.line) + ": " + f.reason + "\n";
  return said;
}

struct good_line {
  std::string text;
  std::string step;  // described, without its line number
};

// What the command line takes, a batch line takes in the same words:
// options anywhere and in either form, abbreviated, the last one winning.
const good_line kGoodLines[] = {
    {"alloc 4711", "alloc 4711"},
    {"alloc 0xFFFFFFFF", "alloc 4294967295"},
    {"set 4 --key=5", "set 4 key 5"},
    {"  set --flags 0xFFFF 4  ", "set 4 flags 0xffff"},
    {"set 4 --stamp -2147483648 --key=1", "set 4 key 1 stamp -2147483648"},
    {"set\t3\t--key=1 --flags=0 --stamp=0x7FFFFFFF\r", "set 3 key 1 flags 0x0 stamp 2147483647"},
    {"set 3 --fl=2", "set 3 flags 0x2"},
    {"set 3 --key=1 --key=2", "set 3 key 2"},
    {"set --key=1 -- 7", "set 7 key 1"},
    {"clear 999", "clear 999"},
    {"clear 0x0", "clear 0"},
    {"verify 4 4711 0x00000003 -1", "verify 4 4711 0x3 -1"},
    // What was loaded may hold transient flags, which show shows.
    {"verify 4 7 0xFFFF0001 2147483647", "verify 4 7 0xffff0001 2147483647"},
    {"verify 0 0 0 0", "verify 0 0 0x0 0"},
    {"verify 0x3e7 free", "verify 999 free"},
};

TEST(BatchScript, EachLineIsTheStepItSaysAndCommentsAndEmptyLinesSayNothing) {
  std::string text;
  std::string expected;
  size_t line = 0;
  for (const good_line& g : kGoodLines) {
    text += g.text + "\n";
    expected += std::to_string(++line) + ": " + g.step + "\n";
    // Passed over, between every two steps: even a comment that would be
    // a faulty line.
    for (const char* nothing : {"", "   \t", "# alloc 0", "   #set 1000"}) {
      text += std::string(nothing) + "\n";
      ++line;
    }
  }
  text += "clear 5";  // a last line without its newline
  expected += std::to_string(++line) + ": clear 5\n";
  batch_script script;
  EXPECT_TRUE(read_batch_script(text, script));
  EXPECT_EQ(described(script), expected);

  // The same object still holds the steps of the long script above, so the empty result also shows
  // that a read replaces what was there.
  EXPECT_TRUE(read_batch_script("", script));
  EXPECT_EQ(described(script), "") << "an empty script is a batch of nothing";
  // The literal is split after the mark because a hexadecimal escape takes every hex digit that
  // follows: the "a" of "alloc" would become part of the last byte.
  EXPECT_TRUE(
      read_batch_script("\xEF\xBB\xBF"
                        "alloc 1\r\nclear 2\r\n",
                        script));
  EXPECT_EQ(described(script), "1: alloc 1\n2: clear 2\n") << "a byte order mark, CR LF lines";
}

TEST(BatchScript, OptionsMayComeAnywhereWhateverPosixlyCorrectSays) {
  // With this variable set, getopt by convention stops looking for options at the first operand,
  // and the "--key=6" after "2" would be left as an operand.
  setenv("POSIXLY_CORRECT", "1", 1);
  batch_script script;
  const bool read = read_batch_script("set 2 --key=6\nset --key=6 2\n", script);
  // The environment belongs to the whole process, so the variable goes before anything is checked
  // and cannot reach a later test.
  unsetenv("POSIXLY_CORRECT");
  EXPECT_TRUE(read);
  EXPECT_EQ(described(script), "1: set 2 key 6\n2: set 2 key 6\n");
}

// What show --verify prints of any entry reads back as the check of just
// that entry.
TEST(BatchScript, VerifyLinesAsShowPrintsThemCheckTheEntryTheyShow) {
  // The fixed seed gives the same entries on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const uint32_t keys[] = {0, 1, 0xFFFFFFFFu};
  const int32_t stamps[] = {0, -1, INT32_MIN, INT32_MAX};
  std::string text;
  std::vector<slist_entry> shown;
  for (int i = 0; i < SLIST_SIZE; ++i) {
    // Braces evaluate their values from left to right, which ties each draw to its field. Half the
    // draws take an edge value, so about one entry in six has key 0 and is free, often with flags
    // and a stamp that its line cannot show.
    const slist_entry e{random() % 2 == 0 ? keys[random() % 3] : static_cast<uint32_t>(random()),
                        random() % 2 == 0 ? 0 : static_cast<uint32_t>(random()),
                        random() % 2 == 0 ? stamps[random() % 4] : static_cast<int32_t>(random())};
    char line[kEntryTextSize];
    // Exactly the returned number of characters is taken. No newline is added here, so the
    // formatted text has to bring its own, or the lines would run together.
    text.append(line, format_entry_verify(line, i, e));
    shown.push_back(e);
  }
  batch_script script;
  ASSERT_TRUE(read_batch_script(text, script)) << described(script);
  // This stops the test on a mismatch, because the loop below indexes the steps by the entries'
  // count.
  ASSERT_EQ(script.steps.size(), shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    const batch_step& step = script.steps[i];
    const slist_entry& e = shown[i];
    ASSERT_EQ(step.what, step_kind::verify) << i;
    EXPECT_EQ(step.check.index, static_cast<int>(i));
    EXPECT_EQ(step.check.free, e.key == 0) << i;
    // A free entry is printed without its key, flags and stamp, so there is nothing to compare
    // them with.
    if (e.key == 0) continue;
    EXPECT_EQ(step.check.entry.key, e.key) << i;
    EXPECT_EQ(step.check.entry.flags, e.flags) << i;
    EXPECT_EQ(step.check.entry.stamp, e.stamp) << i;
  }
}

struct bad_line {
  std::string text;
  std::string reason;
};

// Each reason is compared whole, with the faulty word quoted as typed, except that a control byte
// appears escaped. A later good value does not excuse an earlier bad one, and "-1" is taken for an
// option unless "--" comes before it, when it fails as an index instead.
const bad_line kBadLines[] = {
    {"frob 1", "unknown command 'frob'; a batch takes alloc, set, clear and verify"},
    {"show --all", "unknown command 'show'; a batch takes alloc, set, clear and verify"},
    {"ALLOC 5", "unknown command 'ALLOC'; a batch takes alloc, set, clear and verify"},
    {"alloc x", "invalid key 'x'"},
    {"alloc 0", "key '0' marks a free entry: alloc needs a key other than 0"},
    {"alloc 4294967296", "key '4294967296' is out of range (0 to 4294967295)"},
    {"alloc", "missing KEY"},
    {"alloc 5 6", "extra operand '6'"},
    {"alloc 5 slist.dat", "extra operand 'slist.dat'"},  // the batch's list is the batch's
    {"set 1000 --key=1", "index '1000' is out of range (0 to 999)"},
    {"set 5 --flags=0x10000",
     "flags '0x10000' set bits 16 to 31, which every save clears: they could not be kept"},
    {"set 5 --stamp=2147483648", "stamp '2147483648' is out of range (-2147483648 to 2147483647)"},
    {"set 5", "set needs --key, --flags or --stamp"},
    {"set 5 --key", "option '--key' requires an argument"},
    {"set 5 --bogus=1", "unrecognized option '--bogus=1'"},
    {"set 3 --key=bogus --key=5", "invalid key 'bogus'"},
    {"set 3 --key=\x1b[2J", "invalid key '\\x1b[2J'"},
    // The options of every command belong to the batch's own command line.
    {"set 5 --key=1 --wait=1", "unrecognized option '--wait=1'"},
    {"alloc --help", "unrecognized option '--help'"},
    {"clear -1", "invalid option -- '1'"},
    {"clear -- -1", "index '-1' is out of range (0 to 999)"},
    {"clear 3 4", "extra operand '4'"},
    {"clear", "missing INDEX"},
    {"verify", "verify needs INDEX free or INDEX KEY FLAGS STAMP, found 0 operands"},
    {"verify 3", "verify needs INDEX free or INDEX KEY FLAGS STAMP, found 1 operand"},
    {"verify 3 4711 0x3", "verify needs INDEX free or INDEX KEY FLAGS STAMP, found 3 operands"},
    {"verify 3 4711 0x3 5 6", "verify needs INDEX free or INDEX KEY FLAGS STAMP, found 5 operands"},
    {"verify 3 taken", "verify needs INDEX free or INDEX KEY FLAGS STAMP, found 'taken'"},
    {"verify 1000 free", "index '1000' is out of range (0 to 999)"},
    {"verify 3 -1 0 0", "key '-1' is out of range (0 to 4294967295)"},
    {"verify 3 4711 0x100000000 0", "flags '0x100000000' is out of range (0 to 4294967295)"},
    {"verify 3 4711 0x3 1e9", "invalid stamp '1e9'"},
};

TEST(BatchScript, AFaultyLineIsNamedWithTheCommandLinesReasonAndTheOthersAreStillRead) {
  for (const bad_line& b : kBadLines) {
    batch_script script;
    EXPECT_FALSE(read_batch_script("alloc 1\n" + b.text + "\nclear 2\n", script)) << b.text;
    EXPECT_EQ(described(script), "1: alloc 1\n3: clear 2\nfault 2: " + b.reason + "\n") << b.text;
  }
}

TEST(BatchScript, EveryFaultyLineIsNamed) {
  std::string text;
  std::string faults;
  size_t line = 0;
  for (const bad_line& b : kBadLines) {
    text += b.text + "\n# between\n";
    faults += "fault " + std::to_string(++line) + ": " + b.reason + "\n";
    ++line;
  }
  batch_script script;
  EXPECT_FALSE(read_batch_script(text, script));
  EXPECT_EQ(described(script), faults);
  // The length is given because a string built from the literal alone would end at the NUL and
  // leave a good script. The 16 bytes are "alloc 1" with its newline (8), "clear 2" (7) and the
  // NUL.
  EXPECT_FALSE(read_batch_script(std::string("alloc 1\nclear 2\0\n", 16), script));
  // Lines count from 1, so a fault at 0 speaks of the text as a whole. Even the good first line
  // gives no step.
  EXPECT_EQ(described(script), "fault 0: holds a NUL byte: not a script\n")
      << "a NUL would cut the word it is in: no line is taken";
}

}  // namespace
}  // namespace slist_cli
