// A list's text read back: what show prints comes back as the same entries,
// and every fault is found, at its line, before anything is kept.
#include "slist_command/list_import.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "slist_command/entry_text.h"

namespace slist_cli {
namespace {

// Random entries with what is hard to print and read: free entries with
// flags and stamps, the extreme keys and stamps, transient flags.
void fill_random(slist_entry (&table)[SLIST_SIZE], uint32_t seed) {
  // The same seed gives the same table, so the seed in a failure message is enough to make the
  // table again.
  std::mt19937 random(seed);
  const uint32_t keys[] = {0, 1, 0xFFFFFFFFu, 0x80000000u};
  const int32_t stamps[] = {0, -1, INT32_MIN, INT32_MAX};
  for (slist_entry& e : table) {
    // Half of the entries take one of the four special keys, each with a chance of one in eight.
    // The other half take a random key.
    const uint32_t pick = random() % 8;
    e.key = pick < 4 ? keys[pick] : static_cast<uint32_t>(random());
    // Chosen without regard to the key, so that free entries also carry flags and stamps, which
    // must survive the round trip.
    e.flags = random() % 2 == 0 ? 0 : static_cast<uint32_t>(random());
    e.stamp = random() % 3 == 0 ? stamps[random() % 4] : static_cast<int32_t>(random());
  }
}

std::string as_text(const slist_entry (&table)[SLIST_SIZE]) {
  std::string text;
  char line[kEntryTextSize];
  // Entry i lands on line i + 1, which the fault cases below count on.
  for (int i = 0; i < SLIST_SIZE; ++i) text.append(line, format_entry_line(line, i, table[i]));
  return text;
}

std::string as_json(const slist_entry (&table)[SLIST_SIZE]) {
  std::string text = "[";
  char object[kEntryTextSize];
  for (int i = 0; i < SLIST_SIZE; ++i) {
    text += i == 0 ? "\n  " : ",\n  ";
    text.append(object, format_entry_json(object, i, table[i]));
  }
  return text + "\n]\n";
}

bool same_entries(const slist_entry (&a)[SLIST_SIZE], const slist_entry (&b)[SLIST_SIZE]) {
  for (int i = 0; i < SLIST_SIZE; ++i) {
    if (a[i].key != b[i].key || a[i].flags != b[i].flags || a[i].stamp != b[i].stamp) {
      // Adds a failure without ending the test. The false result then lets the caller say which
      // form and which seed it was.
      ADD_FAILURE() << "entry " << i << " differs";
      return false;
    }
  }
  return true;
}

// One line for each fault in the order found, so that comparing the result checks the number and
// order of the faults as well as their words.
std::string faults_of(const imported_list& list) {
  std::string said;
  for (const text_fault& f : list.faults) said += std::to_string(f.line) + ": " + f.reason + "\n";
  return said;
}

TEST(ListImport, WhatShowPrintsReadsBackAsTheSameEntries) {
  auto table = std::make_unique<slist_entry[]>(SLIST_SIZE);
  // The helpers take a reference to an array of exactly SLIST_SIZE entries, while the owner gives
  // only a pointer to the first, so the same storage is viewed as that array.
  auto& entries = *reinterpret_cast<slist_entry(*)[SLIST_SIZE]>(table.get());
  auto list = std::make_unique<imported_list>();
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    fill_random(entries, seed);
    // One list serves each read in the loop. If read_list left anything of the text before, the
    // indices would be reported as given again.
    ASSERT_TRUE(read_list(as_text(entries), *list)) << faults_of(*list);
    EXPECT_TRUE(same_entries(list->entries, entries)) << "text, seed " << seed;
    ASSERT_TRUE(read_list(as_json(entries), *list)) << faults_of(*list);
    EXPECT_TRUE(same_entries(list->entries, entries)) << "JSON, seed " << seed;
    // JSON from before show gave the date reads back the same.
    std::string undated = as_json(entries);
    // Each pass cuts one date, from the comma before it up to the closing brace, which stays. The
    // loop ends when a search finds no date.
    for (size_t at; (at = undated.find(", \"date\": ")) != std::string::npos;) {
      undated.erase(at, undated.find('}', at) - at);
    }
    ASSERT_TRUE(read_list(undated, *list)) << faults_of(*list);
    EXPECT_TRUE(same_entries(list->entries, entries)) << "JSON without dates, seed " << seed;
  }
}

// A whole list's text with `line` (1 for the first) put in place of the
// entry line at that place, or inserted before it.
std::string with_line(const std::string& text, size_t line, const std::string& replacement,
                      bool insert = false) {
  size_t at = 0;
  for (size_t n = 1; n < line; ++n) at = text.find('\n', at) + 1;
  const size_t end = insert ? at : text.find('\n', at) + 1;
  return text.substr(0, at) + replacement + text.substr(end);
}

struct fault_case {
  const char* name;
  std::string text;
  std::string said;  // every fault, "LINE: REASON\n"
};

TEST(ListImport, EveryFaultIsSaidAtItsLine) {
  // All entries are zero, so each case differs from a good list only in the lines it replaces.
  slist_entry zero[SLIST_SIZE] = {};
  const std::string text = as_text(zero);
  const std::string json = as_json(zero);
  // The JSON up to the end of its fourth entry's object, on line 5.
  size_t fourth_end = 0;
  // Each object holds a single closing brace, its own, so four searches end just past the fourth
  // object and before its comma.
  for (int i = 0; i < 4; ++i) fourth_end = json.find('}', fourth_end) + 1;
  const fault_case cases[] = {
      {"a bad number and a bad range on two lines",
       with_line(with_line(text, 3, "2 0xZZ 0 0\n"), 5, "4 1 0 2147483648\n"),
       "3: invalid key '0xZZ'\n5: stamp '2147483648' is out of range (-2147483648 to "
       "2147483647)\n"},
      {"an index out of range", with_line(text, 1000, "1000 0 0 0\n"),
       "1000: index '1000' is out of range (0 to 999)\n"},
      {"an index twice", with_line(text, 8, "6 5 0 0\n"), "8: index 6 again (first at line 7)\n"},
      {"an index missing", with_line(text, 500, ""),
       "0: no entry for index 499: the text must give all 1000 entries\n"},
      {"fields missing and too many", with_line(with_line(text, 2, "1 0 0\n"), 4, "3 0 0 0 x y\n"),
       "2: expected INDEX KEY FLAGS STAMP [DATE], found 3 fields\n"
       "4: expected INDEX KEY FLAGS STAMP [DATE], found 6 fields\n"},
      {"a date that is not the stamp's", with_line(text, 10, "9 0 0 60 1970-01-01T00:00:00Z\n"),
       "10: date '1970-01-01T00:00:00Z' is not stamp 60's (1970-01-01T00:01:00Z)\n"},
      {"a NUL byte", with_line(text, 1, std::string("0 0 0 0\0\n", 9)),
       "0: holds a NUL byte: not a list's text\n"},
      {"nothing at all", "",
       "0: no entry for indices 0, 1, 2, 3, 4 and 995 more: the text must give all 1000 entries\n"},
      {"JSON cut short", json.substr(0, fourth_end),
       "5: not valid JSON: syntax error while parsing array - unexpected end of input; "
       "expected ']'\n"},
      {"JSON that is not an array", R"({"index": 0})", "1: expected a JSON array of entries\n"},
      {"JSON of numbers", "[\n1]", "2: expected an object for each entry\n"},
      {"JSON members wrong",
       with_line(json, 3,
                 R"(  {"index": 1, "key": -1, "flags": 1.5, "stamp": "0", "stamp": 0},)"
                 "\n"),
       "3: key '-1' is out of range (0 to 4294967295)\n3: flags '1.5' is not a whole number\n"
       "3: stamp string '0' is not a number\n3: 'stamp' given twice\n"},
      {"JSON member missing",
       with_line(json, 2,
                 R"(  {"index": 0, "key": 1, "flags": 0},)"
                 "\n"),
       "2: no stamp\n"},
      {"JSON member unknown",
       with_line(json, 2,
                 R"(  {"index": 0, "key": 1, "flags": 0, "stamp": 0, "note": 1},)"
                 "\n"),
       "2: unknown member 'note' (an entry has index, key, flags and stamp, and may have date)\n"},
      {"JSON number past 64 bits",
       with_line(json, 2,
                 R"(  {"index": 0, "key": 18446744073709551616, "flags": 0, "stamp": 0},)"
                 "\n"),
       "2: key '18446744073709551616' is out of range (0 to 4294967295)\n"},
      {"JSON with what a terminal would act on, shown escaped",
       with_line(json, 2,
                 R"(  {"index": 0, "key": "\u001b[2J\nslist: fine", "flags": 0, "stamp": 0},)"
                 "\n"),
       "2: key string '\\x1b[2J\\x0aslist: fine' is not a number\n"},
      {"JSON with a date that is not the stamp's",
       with_line(
           json, 3,
           R"(  {"index": 1, "key": 0, "flags": 0, "stamp": 60, "date": "1970-01-01T00:00:00Z"},)"
           "\n"),
       "3: date '1970-01-01T00:00:00Z' is not stamp 60's (1970-01-01T00:01:00Z)\n"},
      {"JSON with a date that is a number, and one given twice",
       with_line(
           with_line(json, 3,
                     R"(  {"index": 1, "key": 0, "flags": 0, "stamp": 0, "date": 0},)"
                     "\n"),
           4,
           R"(  {"index": 2, "key": 0, "flags": 0, "stamp": 0, "date": "1970-01-01T00:00:00Z", )"
           R"("date": "1970-01-01T00:00:00Z"},)"
           "\n"),
       "3: date 0 is not a string\n4: 'date' given twice\n"},
      {"JSON member name with a NUL",
       with_line(json, 2,
                 R"(  {"ke\u0000y": 1},)"
                 "\n"),
       "2: unknown member 'ke\\x00y' (an entry has index, key, flags and stamp, and may have "
       "date)\n"},
      {"JSON number past a double",
       with_line(json, 2,
                 R"(  {"index": 0, "key": -1e400, "flags": 0, "stamp": 0},)"
                 "\n"),
       "2: not valid JSON: number overflow parsing '-1e400'\n"},
      {"JSON after the array", json + "[]",
       "1003: not valid JSON: syntax error while parsing "
       "value - unexpected '['; expected end of input\n"},
  };
  auto list = std::make_unique<imported_list>();
  for (const fault_case& c : cases) {
    EXPECT_FALSE(read_list(c.text, *list)) << c.name;
    // The whole report is compared, so an extra fault fails a case just as a missing one does.
    EXPECT_EQ(faults_of(*list), c.said) << c.name;
  }
}

TEST(ListImport, AByteOrderMarkBeforeEitherFormIsPassedOver) {
  slist_entry entries[SLIST_SIZE] = {};
  // One entry that is not zero shows that the values were read, since a cleared list would equal a
  // table of zeros.
  entries[3] = {5, 6, 7};
  auto list = std::make_unique<imported_list>();
  for (const std::string& text : {as_text(entries), as_json(entries)}) {
    // The mark is three bytes put before the first character, so for JSON it stands before the '['
    // by which the form is recognised.
    ASSERT_TRUE(read_list("\xEF\xBB\xBF" + text, *list)) << faults_of(*list);
    EXPECT_TRUE(same_entries(list->entries, entries));
  }
}

TEST(ListImport, BlankLinesAndCommentsSayNothing) {
  slist_entry entries[SLIST_SIZE] = {};
  entries[7] = {77, 0x10, 5};
  // A comment, an empty line and a last line of blanks only: the three kinds of line that give
  // neither an entry nor a fault.
  const std::string text = "# kept by hand\n\n" + as_text(entries) + "   \n";
  auto list = std::make_unique<imported_list>();
  ASSERT_TRUE(read_list(text, *list)) << faults_of(*list);
  EXPECT_TRUE(same_entries(list->entries, entries));
  EXPECT_EQ(list->line_of[7], 10u);
}

}  // namespace
}  // namespace slist_cli
