// The slist program end to end: the binary run in a scratch directory on
// list files that show the point, checking its exact output, its exit status
// and the exact bytes of the list afterwards.
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/file_state.h"
#include "testing/list_image.h"
#include "testing/lock_holder.h"
#include "testing/run_dedup.h"
#include "testing/temp_dir.h"

namespace {

// The names in `dir`, but for the run's own.
std::set<std::string> names_in(const std::string& dir) {
  // A directory that cannot be opened gives an empty set, the same as one with no files in it.
  // Names beginning with a dot other than "." and ".." are kept, so a lock file such as
  // .slist.dat.lock counts.
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

// GoogleTest builds a new fixture for each test, so each one starts in a scratch directory of its
// own. Files carry over only between runs inside one test, where a later step may depend on what
// an earlier one saved.
class Slist : public ::testing::Test {
 protected:
  // The program runs with the scratch directory as its own, so a command that names no list works
  // on the slist.dat that `list` points at.
  run_result slist(std::vector<std::string> args, run_options options = {}) {
    return run_slist(dir.path(), std::move(args), std::move(options));
  }
  // Puts the image in place of whatever the list held, so that the run starts from known bytes. A
  // plain slist() call afterwards goes on from what this run left.
  run_result slist_on(const std::string& image, std::vector<std::string> args,
                      run_options options = {}) {
    write_file(list, image);
    return slist(std::move(args), std::move(options));
  }

  TempDir dir;
  // Built from dir, so it has to stay declared after it: members are initialized in the order of
  // their declaration.
  const std::string list = dir / "slist.dat";
};

// A list of a few used entries, and free ones still holding flags and
// stamps, which show leaves out but show --all does not.
std::string few_entries() {
  // Several tests rest on these exact entries. Key 7 stands at 0 and again at 9, which check
  // reports; entry 1 is the lowest free one, which alloc gives out; entry 3 is free with
  // leftovers; 999 holds the largest key and the smallest stamp. Entry 0's flags have bit 16 set,
  // which a save clears (0x00010001 becomes 0x00000001), so a command that saved when it should
  // only read would change the bytes.
  return list_image({{0, {7, 0x00010001u, 1700000000}},
                     {3, {0, 0x5u, 99}},
                     {4, {4711, 0x3u, -1}},
                     {9, {7, 0, 0}},
                     {999, {0xFFFFFFFFu, 0xFFFFu, INT32_MIN}}});
}

TEST_F(Slist, ShowPrintsTheUsedEntriesOrEveryOneAsTextOrJson) {
  const std::string image = few_entries();
  run_result r = slist_on(image, {"show"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The flags come out as they were loaded, bit 16 included, since show does not save. The columns
  // are as wide as their longest values: -2147483648 fills the stamp's eleven places, and
  // 1700000000 gets one space more.
  EXPECT_EQ(r.out,
            "  0          7 0x00010001  1700000000 2023-11-14T22:13:20Z\n"
            "  4       4711 0x00000003          -1 1969-12-31T23:59:59Z\n"
            "  9          7 0x00000000           0 1970-01-01T00:00:00Z\n"
            "999 4294967295 0x0000ffff -2147483648 1901-12-13T20:45:52Z\n");
  EXPECT_EQ(r.err, "");

  r = slist({"show", "--json"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The same four entries, but with the flags in decimal: 0x00010001 is 65537 and 0xffff is 65535.
  // The commas stand between the objects, with none after the last, as JSON requires.
  EXPECT_EQ(r.out,
            "[\n"
            "  {\"index\": 0, \"key\": 7, \"flags\": 65537, \"stamp\": 1700000000, "
            "\"date\": \"2023-11-14T22:13:20Z\"},\n"
            "  {\"index\": 4, \"key\": 4711, \"flags\": 3, \"stamp\": -1, "
            "\"date\": \"1969-12-31T23:59:59Z\"},\n"
            "  {\"index\": 9, \"key\": 7, \"flags\": 0, \"stamp\": 0, "
            "\"date\": \"1970-01-01T00:00:00Z\"},\n"
            "  {\"index\": 999, \"key\": 4294967295, \"flags\": 65535, \"stamp\": -2147483648, "
            "\"date\": \"1901-12-13T20:45:52Z\"}\n"
            "]\n");

  r = slist({"show", "--all"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // One line for each of the 1000 entries, with no heading or total. A line's place therefore
  // gives its index, which the import test relies on when it expects line numbers.
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 1000u);
  // The newline in front ties the match to the start of a line, so the index column is checked
  // too. Stamp 99 is one minute and 39 seconds after the epoch.
  EXPECT_NE(r.out.find("\n  3          0 0x00000005          99 1970-01-01T00:01:39Z\n"),
            std::string::npos);

  // With no used entry the JSON form is still a complete, empty array, which a parser takes; the
  // text form would be empty.
  r = slist_on(list_image(), {"show", "--json"});
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_TRUE(same_image(read_file(list), list_image())) << "show never writes";
}

TEST_F(Slist, FindAndOldestPrintAnIndexOrNothing) {
  // 17 and 640 share the smallest stamp; entry 3 is free with a smaller one.
  std::vector<record_at> records;
  // Entry i gets key i + 1, so no entry is free at first and a key's index is the key less one.
  // The changes below then make the ties, the free entry and the repeated key.
  for (int i = 0; i < kRecords; ++i) records.push_back({i, {static_cast<uint32_t>(i + 1), 0, 500}});
  records[17].value.stamp = -40;
  records[640].value.stamp = -40;
  // The smallest stamp of all, on a free entry: if oldest went by stamps alone it would answer 3
  // here and not 17.
  records[3].value = {0, 0, -1000};
  records[700].value.key = 18;  // the key of entry 17, again
  write_file(list, list_image(records));
  struct lookup {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // 0x2BC is 700, the key of entry 699, so this also shows that hexadecimal is taken. Key 4000 is
  // above the largest key in the list, 1000, so find prints nothing and ends with status 1,
  // keeping standard error empty: no match is an answer and not a failure.
  const lookup lookups[] = {
      {{"oldest"}, 0, "17\n"},      // the lowest index among equal stamps; free entries never
      {{"find", "18"}, 0, "17\n"},  // the first of two
      {{"find", "0x2BC"}, 0, "699\n"}, {{"find", "0"}, 0, "3\n"},  // key 0: the first free entry
      {{"find", "4000"}, 1, ""},
  };
  for (const lookup& l : lookups) {
    const run_result r = slist(l.args);
    EXPECT_EQ(r.exit_status, l.status) << l.args[0] << " " << r.err;
    EXPECT_EQ(r.out, l.out) << l.args[0];
    EXPECT_EQ(r.err, "") << l.args[0];
  }
  // Here the only entry with anything in it has key 0. The key alone decides whether an entry is
  // used, so there is no oldest one.
  const run_result none = slist_on(list_image({{5, {0, 1, -7}}}), {"oldest"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(none.out, "") << "free entries with stamps are not used";
}

TEST_F(Slist, AllocTakesTheLowestFreeEntryElseTheOldestAndSaves) {
  // A full table: the oldest (the lower of two equal stamps) is reused.
  std::vector<record_at> records;
  // Every key is nonzero, so alloc has no free entry to take. The flags hold bit 1, which a save
  // keeps, and bits 16 and 17, which it clears: 0x00030002 is saved as 0x00000002.
  for (int i = 0; i < kRecords; ++i) {
    records.push_back({i, {static_cast<uint32_t>(i + 1), 0x00030002u, 1000 + i}});
  }
  // The other stamps run from 1000 up, so these two at 5 are the oldest, and 17 must win over 640.
  records[640].value.stamp = 5;
  records[17].value.stamp = 5;
  const std::string image = list_image(records);
  // The new stamp comes from the clock during the run, so it cannot be known beforehand. Reading
  // the clock on both sides gives the range it must fall in.
  const time_t before = time(nullptr);
  run_result r = slist_on(image, {"alloc", "424242"});
  const time_t after = time(nullptr);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "17\n");
  const std::string now = read_file(list);
  const record given = read_record(now, 17);
  EXPECT_EQ(given.key, 424242u);
  // The reused entry had flags 0x00030002. They must be gone altogether, the bits that a save
  // keeps as well as the transient ones.
  EXPECT_EQ(given.flags, 0u);
  EXPECT_GE(given.stamp, before);
  EXPECT_LE(given.stamp, after);
  // A save clears the transient flags of all entries, not just the one changed, so the expected
  // image starts from the cleared one. Entry 17 is put in as it was read back, since its fields
  // were checked above; the comparison then shows that the other 999 entries kept their values.
  std::string expected = without_transient_flags(image);
  put_record(expected, 17, given);
  EXPECT_TRUE(same_image(now, expected));

  // With a free entry, the lowest one; with no list, a new one at 0.
  r = slist_on(list_image({{0, {1, 0, 0}}, {1, {2, 0, 0}}, {2, {0, 0xFFu, 3}}}), {"alloc", "9"});
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(read_record(read_file(list), 2).key, 9u);
  EXPECT_EQ(read_record(read_file(list), 2).flags, 0u);
  ASSERT_EQ(unlink(list.c_str()), 0);
  // The largest key that fits 32 bits, written in hexadecimal, must come through unsigned. With
  // the list unlinked, alloc starts from an empty one and gives entry 0.
  r = slist({"alloc", "0xFFFFFFFF"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(read_record(read_file(list), 0).key, 0xFFFFFFFFu);
}

TEST_F(Slist, SetAndClearChangeOneEntryAndSave) {
  const std::string image = few_entries();
  // `after` is the whole record and not only the field that was set, so a command that disturbed a
  // field it was not told to change fails the comparison.
  struct change {
    std::vector<std::string> args;
    int index;
    record after;
  };
  // Entry 4 starts as key 4711, flags 0x3, stamp -1, and entry 3 as a free one with flags 0x5 and
  // stamp 99; the fields a command does not name must keep those values. Giving `set` key 0 has
  // the same result as `clear`. The date 2024-01-01T00:00:00Z is stamp 1704067200.
  const change changes[] = {
      {{"set", "4", "--key=5"}, 4, {5, 0x3u, -1}},
      {{"set", "--flags", "0xFFFF", "4"}, 4, {4711, 0xFFFFu, -1}},  // the whole flags word
      {{"set", "4", "--stamp", "-2147483648"}, 4, {4711, 0x3u, INT32_MIN}},
      {{"set", "3", "--key=1", "--flags=0", "--stamp=0x7FFFFFFF"}, 3, {1, 0, INT32_MAX}},
      // A stamp as show prints its date, at either end of what a list keeps.
      {{"set", "4", "--stamp=2024-01-01T00:00:00Z"}, 4, {4711, 0x3u, 1704067200}},
      {{"set", "4", "--stamp=1901-12-13T20:45:52Z"}, 4, {4711, 0x3u, INT32_MIN}},
      {{"set", "4", "--stamp=2038-01-19T03:14:07Z"}, 4, {4711, 0x3u, INT32_MAX}},
      {{"set", "4", "--key=0"}, 4, {0, 0x3u, -1}},
      // Clearing frees the entry and leaves its flags and stamp.
      {{"clear", "4"}, 4, {0, 0x3u, -1}},
      {{"clear", "3"}, 3, {0, 0x5u, 99}},  // already free: saved as it was
  };
  for (const change& c : changes) {
    // The image is written again for each case, so the changes do not add up and their order does
    // not matter.
    const run_result r = slist_on(image, c.args);
    EXPECT_EQ(r.exit_status, 0) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.out, "");
    // Even `clear 3`, which finds its entry free already, goes through a save: entry 0 loses bit
    // 16 of its flags there too.
    std::string expected = without_transient_flags(image);
    put_record(expected, c.index, c.after);
    EXPECT_TRUE(same_image(read_file(list), expected)) << c.args[0] << " " << c.args[1];
  }
  // Now, from the clock.
  const time_t before = time(nullptr);
  // Here `now` is taken as a word beside numbers and dates. The stamp is checked against a clock
  // read before the run and one read after the list was read back.
  EXPECT_EQ(slist_on(image, {"set", "4", "--stamp=now"}).exit_status, 0);
  const int32_t stamp = read_record(read_file(list), 4).stamp;
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, time(nullptr));
}

// A key that has an entry already keeps it: alloc prints that entry's
// index, says so, and changes nothing, so that asking twice makes no
// repeat for the next dedup to clear.
TEST_F(Slist, AllocOfAKeyThatHasAnEntryGivesThatEntry) {
  write_file(list, few_entries());
  // Taken before the run, to be compared afterwards. Because entry 0's flags hold a bit that a
  // save clears, a list saved again with the same keys would not be the same file.
  const file_state before = state_of(list);
  const run_result r = slist({"alloc", "4711"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "4\n");
  EXPECT_EQ(r.err, "slist: key 4711 has entry 4 already; nothing was changed\n");
  expect_untouched(before, list);
  // Key 31337 is new, so it gets the lowest free entry, 1. The second request for it must find
  // that entry, where a plain search for a free one would go on to 2.
  const run_result again = slist({"alloc", "31337"});
  EXPECT_EQ(again.out, "1\n");
  EXPECT_EQ(slist({"alloc", "31337"}).out, "1\n") << "asked twice, one entry";
}

TEST_F(Slist, CheckSaysTheRepeatedKeysAsDedupWouldAndWritesNothing) {
  const std::string image = few_entries();
  // Keys 7 at 0 and at 9 make one repeat, reported as the entry that stays and then the one dedup
  // would clear. Status 1 means that repeats were found. The image must be unchanged byte for
  // byte, although the scan clears entry 9 in memory.
  run_result r = slist_on(image, {"check"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Duplicate of 0 at 9.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(same_image(read_file(list), image));
  // Two used entries with different keys, the rest free. Free entries all share key 0, and that
  // must not count as a repeat.
  r = slist_on(list_image({{1, {1, 0, 0}}, {2, {2, 0, 0}}, {3, {0, 0, 0}}, {4, {0, 0, 0}}}),
               {"check"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
}

// Lists that make the text and JSON forms work: free entries with flags and
// stamps, the extreme keys and stamps, transient flags, repeated keys.
std::string random_list(std::mt19937& random) {
  // Zero stands here twice, so two picks in ten make a free entry. The picks from 6 to 9 take a
  // key from 1 to 50 instead: some 400 of the 1000 entries share 50 keys, so repeats are
  // plentiful.
  const uint32_t keys[] = {0, 0, 1, 0xFFFFFFFFu, 0x80000000u, 7};
  const int32_t stamps[] = {0, -1, INT32_MIN, INT32_MAX};
  std::string image = list_image();
  for (int i = 0; i < kRecords; ++i) {
    const auto pick = static_cast<uint32_t>(random() % 10);
    record r;
    r.key = pick < 6 ? keys[pick] : static_cast<uint32_t>(random() % 50 + 1);
    // Half the entries have no flags; the others get all 32 bits at random, and so mostly some of
    // bits 16 to 31, which a save clears.
    r.flags = random() % 2 == 0 ? 0 : static_cast<uint32_t>(random());
    r.stamp = random() % 3 == 0 ? stamps[random() % 4] : static_cast<int32_t>(random());
    put_record(image, i, r);
  }
  return image;
}

// The report lines of dedup --dry-run, without its total.
std::string dry_run_lines(const std::string& out) {
  // The output ends in a newline, so the search starts one character before it and finds the
  // newline that ends the line above the total. From "Duplicate of 0 at 9.\n" and a total line it
  // finds position 20 and returns the first 21 characters. Where the total is the only line there
  // is no such newline, and the result is empty.
  const size_t total = out.rfind('\n', out.size() - 2);
  return total == std::string::npos ? "" : out.substr(0, total + 1);
}

TEST_F(Slist, ShownListsImportBackToTheSavedBytesAndCheckAgreesWithDedup) {
  // A fixed seed makes the same eight lists in each run of the test, so a failure can be repeated;
  // the round number in the message tells which list it was.
  std::mt19937 random(20261222);
  for (int round = 0; round < 8; ++round) {
    const std::string image = random_list(random);
    for (const char* form : {"text", "json"}) {
      // Written again for each form, because the import from standard input further down saves
      // over it and clears its transient flags.
      write_file(list, image);
      // A whole import needs all the entries, and the free ones hold random flags and stamps that
      // must survive as well, so show is given --all.
      const std::vector<std::string> show =
          form == std::string("json") ? std::vector<std::string>{"show", "--all", "--json"}
                                      : std::vector<std::string>{"show", "--all"};
      const run_result shown = slist(show);
      ASSERT_EQ(shown.exit_status, 0) << shown.err;
      write_file(dir / "list.txt", shown.out);
      run_result r = slist({"import", "list.txt", "copy.dat"});
      EXPECT_EQ(r.exit_status, 0) << form << " " << r.err;
      // The text carries all 32 flag bits, as show printed them, but the import ends in a save.
      // The copy is therefore equal to the original with bits 16 to 31 cleared.
      EXPECT_TRUE(same_image(read_file(dir / "copy.dat"), without_transient_flags(image)))
          << form << " " << round;
      // Back into the list itself, from standard input.
      run_options from_input;
      from_input.input = shown.out;
      r = slist({"import", "-"}, from_input);
      EXPECT_EQ(r.exit_status, 0) << form << " " << r.err;
      EXPECT_TRUE(same_image(read_file(list), without_transient_flags(image)))
          << form << " " << round;
    }
    // Puts the original back, since the list now holds what the imports saved. check and dedup
    // then look at the same bytes, which neither of them may change: one never saves, the other is
    // a dry run.
    write_file(list, image);
    const run_result checked = slist({"check"});
    run_options dry;
    dry.args = {"--dry-run"};
    const run_result dedup = run_dedup(dir.path(), dry);
    ASSERT_EQ(dedup.exit_status, 0) << dedup.err;
    EXPECT_EQ(checked.out, dry_run_lines(dedup.out)) << round;
    // What dry_run_lines left off: the total line alone.
    const std::string total = dedup.out.substr(dry_run_lines(dedup.out).size());
    // Searching backwards from position 0 can match only at the very start, so "10 duplicates" is
    // not mistaken for "0 duplicates".
    EXPECT_EQ(checked.exit_status, total.rfind("0 duplicates", 0) == 0 ? 0 : 1) << total;
    EXPECT_EQ(checked.exit_status, checked.out.empty() ? 0 : 1);
  }
}

TEST_F(Slist, AnImportWithAFaultWritesNothingAndSaysWhere) {
  const std::string image = few_entries();
  write_file(list, image);
  std::string text = slist({"show", "--all"}).out;
  text.replace(text.find("\n  5"), 4, "\n  6");  // index 6 twice, and 5 missing
  write_file(dir / "list.txt", text);
  const run_result r = slist({"import", "list.txt"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "slist: list.txt:7: index 6 again (first at line 6)\n"
            "slist: nothing was written to the list\n");
  EXPECT_TRUE(same_image(read_file(list), image));
  // A text that cannot be opened, or whose read fails (a directory opens,
  // and its read gives EISDIR), is no text at all, not an empty one.
  ASSERT_EQ(mkdir((dir / "texts").c_str(), 0755), 0);
  // In both cases the system's own reason must be passed on. Taking a failed read for the end of
  // the text would hide it, and could report a fault in the text's content instead.
  for (const auto& [name, reason] : {std::pair{"absent.txt", "No such file or directory"},
                                     std::pair{"texts", "Is a directory"}}) {
    SCOPED_TRACE(name);
    const run_result unread = slist({"import", name});
    EXPECT_EQ(unread.exit_status, 2);
    EXPECT_EQ(unread.err, std::string("slist: ") + name + ": " + reason +
                              "\nslist: nothing was written to the list\n");
    EXPECT_TRUE(same_image(read_file(list), image));
  }
}

// A text of some entries, in either form, changes just those: what show
// printed of the used entries reads back to the same list, a few lines
// change those entries alone, and a faulty line changes nothing.
TEST_F(Slist, AnImportThatMergesChangesOnlyTheEntriesItGives) {
  // No entry here has a flag above bit 15, so a save leaves them all as they are. The expected
  // images below can start from this one without clearing anything.
  const std::string image = list_image({{0, {7, 0x1u, 1700000000}},
                                        {3, {0, 0x5u, 99}},  // free, with leftovers
                                        {4, {4711, 0x3u, -1}},
                                        {999, {0xFFFFFFFFu, 0xFFFFu, INT32_MIN}}});
  struct merge_case {
    const char* name;
    std::string text;
    std::vector<record_at> changed;  // the entries as the text gives them
  };
  // The first JSON object leaves out the date, which is optional; where a date is given it has to
  // agree with the stamp. That object also sets key 0, so a merge can free a used entry, as the
  // second one fills the free entry 3.
  const std::vector<merge_case> cases = {
      {"text",
       "  4       4712 0x00000001          5 1970-01-01T00:00:05Z\n"
       " 17         88 0x00000000          0 1970-01-01T00:00:00Z\n",
       {{4, {4712, 0x1u, 5}}, {17, {88, 0, 0}}}},
      {"json",
       "[{\"index\": 0, \"key\": 0, \"flags\": 0, \"stamp\": 0},\n"
       " {\"index\": 3, \"key\": 9, \"flags\": 2, \"stamp\": 3, \"date\": "
       "\"1970-01-01T00:00:03Z\"}]\n",
       {{0, {0, 0, 0}}, {3, {9, 0x2u, 3}}}},
      {"no entry at all", "", {}},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(list, image);
    write_file(dir / "some.txt", c.text);
    const run_result r = slist({"import", "--merge", "some.txt"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string expected = image;
    for (const record_at& e : c.changed) put_record(expected, e.index, e.value);
    EXPECT_TRUE(same_image(read_file(list), expected));
  }
  for (const char* form : {"text", "json"}) {
    SCOPED_TRACE(form);
    write_file(list, image);
    // Without --all, show leaves out entry 3, which is free but has flags 0x5 and stamp 99. The
    // merge must keep those leftovers, since the text says nothing of that entry.
    const run_result shown =
        slist(form == std::string("json") ? std::vector<std::string>{"show", "--json"}
                                          : std::vector<std::string>{"show"});
    run_options from_input;
    from_input.input = shown.out;
    const run_result r = slist({"import", "--merge", "-"}, from_input);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(list), image) << "the used entries, given back, change nothing";
  }
  // Every line is checked as a whole import checks it, and one fault
  // writes nothing.
  write_file(list, image);
  write_file(dir / "some.txt",
             "  4       4712 0x00000001          5 1970-01-01T00:00:05Z\n"
             "  4       4713 0x00000001          5 1970-01-01T00:00:05Z\n"
             "  5          1 0x00000001          6 1970-01-01T00:00:05Z\n");
  const run_result faulty = slist({"import", "--merge", "some.txt"});
  EXPECT_EQ(faulty.exit_status, 2);
  EXPECT_EQ(faulty.err,
            "slist: some.txt:2: index 4 again (first at line 1)\n"
            "slist: some.txt:3: date '1970-01-01T00:00:05Z' is not stamp 6's "
            "(1970-01-01T00:00:06Z)\n"
            "slist: nothing was written to the list\n");
  EXPECT_EQ(read_file(list), image);
  // Where there is no list, the entries given make a new one.
  write_file(dir / "some.txt", " 17         88 0x00000000          0 1970-01-01T00:00:00Z\n");
  // A merge into a list that is not there starts from an empty one: entry 17 comes from the text
  // and the others are free.
  const run_result made = slist({"import", "--merge", "some.txt", "new.dat"});
  EXPECT_EQ(made.exit_status, 0) << made.err;
  EXPECT_EQ(made.err, "slist: new.dat: no list here; a new one was made\n");
  EXPECT_TRUE(same_image(read_file(dir / "new.dat"), list_image({{17, {88, 0, 0}}})));
}

// A command line that must be refused. `said` has no newline; the test adds it and the hint about
// --help, and compares the whole of standard error, so a second complaint would fail.
struct refusal {
  std::vector<std::string> args;
  std::string said;  // the first line on standard error
};

TEST_F(Slist, RefusedCommandLinesTouchNothing) {
  // Many of the values stand just past a limit: 4294967296 is one more than the largest key, 1000
  // and 0x3E8 are the same index one past the last, and 0x10000 is the lowest flag bit that a save
  // clears. The "--" makes -1 an operand, so that it is refused as an index and not as an option.
  // Control characters in what the user typed come back escaped, as \x1b or \x0a, which keeps the
  // message on one line and the terminal undisturbed.
  const refusal refusals[] = {
      {{}, "slist: missing command"},
      {{"frob"}, "slist: unknown command 'frob'"},
      {{"alloc"}, "slist: missing KEY"},
      {{"alloc", "0"}, "slist: key '0' marks a free entry: alloc needs a key other than 0"},
      {{"alloc", "0x0"}, "slist: key '0x0' marks a free entry: alloc needs a key other than 0"},
      {{"alloc", "4294967296"}, "slist: key '4294967296' is out of range (0 to 4294967295)"},
      {{"find", "7x"}, "slist: invalid key '7x'"},
      {{"set", "1000", "--key=1"}, "slist: index '1000' is out of range (0 to 999)"},
      {{"set", "--key=1", "--", "-1"}, "slist: index '-1' is out of range (0 to 999)"},
      {{"clear", "0x3E8"}, "slist: index '0x3E8' is out of range (0 to 999)"},
      {{"set", "5"}, "slist: set needs --key, --flags or --stamp"},
      {{"set", "5", "--flags=0x10000"},
       "slist: flags '0x10000' set bits 16 to 31, which every save clears: they could not be kept"},
      {{"set", "5", "--stamp=2147483648"},
       "slist: stamp '2147483648' is out of range (-2147483648 to 2147483647)"},
      {{"set", "1", "--stamp=2024-02-30T00:00:00Z"},
       "slist: invalid stamp '2024-02-30T00:00:00Z': a date is YYYY-MM-DDTHH:MM:SSZ, in UTC, from "
       "1901-12-13T20:45:52Z to 2038-01-19T03:14:07Z"},
      {{"set", "1", "--stamp=2038-01-19T03:14:08Z"},
       "slist: invalid stamp '2038-01-19T03:14:08Z': a date is YYYY-MM-DDTHH:MM:SSZ, in UTC, from "
       "1901-12-13T20:45:52Z to 2038-01-19T03:14:07Z"},
      {{"set", "1", "--stamp=yesterday"}, "slist: invalid stamp 'yesterday'"},
      {{"set", "5", "--key=-1"}, "slist: key '-1' is out of range (0 to 4294967295)"},
      {{"show", "--key=1"}, "slist: unrecognized option '--key=1'"},
      {{"show", "a", "b"}, "slist: extra operand 'b'"},
      // A bad value is refused wherever it comes, a good one after it too.
      {{"set", "3", "--key=bogus", "--key=5"}, "slist: invalid key 'bogus'"},
      {{"set", "3", "--flags=0x10000", "--flags=1"},
       "slist: flags '0x10000' set bits 16 to 31, which every save clears: they could not be kept"},
      {{"-w", "soon", "show", "-w", "1"}, "slist: invalid number of seconds: 'soon'"},
      {{"frob\x1b[2J"}, "slist: unknown command 'frob\\x1b[2J'"},
      {{"--x\ny", "show"}, "slist: unrecognized option '--x\\x0ay'"},
      {{"show", "--x\ny"}, "slist: unrecognized option '--x\\x0ay'"},
      {{"show", "-\x1b"}, "slist: invalid option -- '\\x1b'"},
      {{"set", "1", "--key"}, "slist: option '--key' requires an argument"},
      {{"show", "-w"}, "slist: option requires an argument -- 'w'"},
      {{"find", "1", "a", "b", "c"}, "slist: extra operand 'b'"},
      {{"import"}, "slist: missing TEXT"},
      {{"import", ""}, "slist: the text's name is empty"},
      {{"show", ""}, "slist: the list's name is empty"},
      {{"--wait=soon", "show"}, "slist: invalid number of seconds: 'soon'"},
  };
  const std::string image = few_entries();
  // Written once for all the cases: each must leave it as it was, so the next one starts from the
  // same bytes.
  write_file(list, image);
  for (const refusal& c : refusals) {
    const run_result r = slist(c.args);
    const std::string joined = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_status, 64) << joined;
    EXPECT_EQ(r.out, "") << joined;
    EXPECT_EQ(r.err, c.said + "\nTry 'slist --help' for more information.\n") << joined;
    EXPECT_TRUE(same_image(read_file(list), image)) << joined;
  }
  // The same with no list there. The command line is refused before the list's turn begins, so not
  // even the lock file may appear, which a run that takes its turn to change the list leaves
  // behind.
  ASSERT_EQ(unlink(list.c_str()), 0);
  EXPECT_EQ(slist({"alloc", "0"}).exit_status, 64);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{}) << "nothing was created";
}

TEST_F(Slist, OptionsMayComeAnywhereAfterTheCommandWhateverPosixlyCorrectSays) {
  write_file(list, few_entries());
  write_file(dir / "other.dat", list_image({{2, {5, 0, 0}}}));
  // The operands in order are other.dat and 5, with the options taken out from between them. So
  // other.dat is read as the key, which is not a number, and the run ends as a usage error.
  run_result r = slist({"-w", "0", "find", "other.dat", "--wait=1", "5"});
  EXPECT_EQ(r.exit_status, 64) << "the key comes first, then the list";
  r = slist({"find", "--wait=1", "5", "other.dat"});
  EXPECT_EQ(r.out, "2\n") << r.err;
  // With this variable set, GNU getopt stops at the first operand, which would leave --key=6 after
  // the 2 to be read as the list's name. It is unset right after the run, so that later runs from
  // this process do not get it.
  setenv("POSIXLY_CORRECT", "1", 1);
  r = slist({"set", "2", "--key=6", "other.dat"});
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_record(read_file(dir / "other.dat"), 2).key, 6u);
}

// slist's statuses are grep's: every command says trouble (2) for a list
// it could not load, where find, oldest and check say "no" (1) for their
// answer, so that a script tells the two apart.
TEST_F(Slist, ListsThatCannotBeLoadedOrHeldAreSaidAndLeftAlone) {
  // A whole list's text and a script, good ones: the commands get as far
  // as the load.
  write_file(dir / "other.dat", list_image());
  write_file(dir / "text", slist({"show", "--all", "other.dat"}).out);
  write_file(dir / "script", "alloc 9\n");
  const std::vector<std::vector<std::string>> every_command = {
      {"show"},
      {"show", "--json"},
      {"show", "--verify"},
      {"find", "7"},
      {"oldest"},
      {"check"},
      {"alloc", "5"},
      {"set", "1", "--key=2"},
      {"clear", "1"},
      {"import", "text"},
      {"batch", "--file=script"},
  };
  for (const std::vector<std::string>& command : every_command) {
    SCOPED_TRACE(testing::PrintToString(command));
    // A list is 12000 bytes, 1000 records of 12, so 100 bytes cannot load. It is written again for
    // each command, so that one which changed it would not spoil the next case.
    write_file(list, std::string(100, 'x'));  // too short to be a list
    const run_result r = slist(command);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    // The reason comes first, with the advice to repair, and the line with the error number last.
    // Commands that read and commands that change the list begin their turn in the same way, so
    // the words are the same for all of them.
    EXPECT_EQ(r.err,
              "slist: slist.dat: 100 bytes, shorter than a list (12000)\n"
              "slist: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n"
              "slist: error -1 loading slist.dat.\n");
    EXPECT_EQ(read_file(list), std::string(100, 'x'));
  }
  // Now the list loads, with key 7 at 0 and at 1: find 8 has no match and check finds a repeat.
  // Both give 1, where the damaged list above gave 2.
  write_file(list, list_image({{0, {7, 0, 1}}, {1, {7, 0, 2}}}));
  for (const std::vector<std::string>& no :
       {std::vector<std::string>{"find", "8"}, std::vector<std::string>{"check"}}) {
    SCOPED_TRACE(testing::PrintToString(no));
    EXPECT_EQ(slist(no).exit_status, 1);
  }
  write_file(list, list_image());
  EXPECT_EQ(slist({"oldest"}).exit_status, 1);
  run_result r;

  const std::string image = few_entries();
  write_file(list, image);
  // A shared lock held from outside tells the two kinds of turn apart: clear needs the list to
  // itself and must fail, while show holds it shared and gets in beside the holder.
  LockHolder holder(list, LOCK_SH);
  r = slist({"--wait=0", "clear", "0"});
  EXPECT_EQ(r.exit_status, 2);
  // A hold that fails ends with the same last line as a failed load, so it too says "loading",
  // though the list was never read.
  EXPECT_EQ(r.err,
            "slist: slist.dat: held by another process; gave up at once\n"
            "slist: error 32 loading slist.dat.\n");
  r = slist({"show", "-w0"});  // readers share
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(same_image(read_file(list), image));
}

// A name typed wrong is not passed over in silence: every command says that
// it found no list there, and what it did instead, with the output and the
// status it has always had.
TEST_F(Slist, NoListUnderTheNameGivenIsSaid) {
  // There is no other.dat: show prints the empty list it reads in its place, all 1000 free entries
  // of it, and makes no file. That gives the import a whole text.
  write_file(dir / "text", slist({"show", "--all", "other.dat"}).out);
  write_file(dir / "script", "alloc 9\n");
  struct missing_case {
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* said;  // after "slist: NAME: no list here; "
    bool made;
  };
  // The words follow the kind of turn: show says the empty list is shown, the other readers that
  // it is read, and the changing commands that one was made. An empty list has no match and no
  // oldest entry, hence status 1, but no repeats either, hence 0 from check. Even clear makes a
  // list, since it saves whatever it found.
  const missing_case cases[] = {
      {{"show"}, 0, "", "an empty one is shown", false},
      {{"show", "--json"}, 0, "[]\n", "an empty one is shown", false},
      {{"find", "7"}, 1, "", "an empty one is read", false},
      {{"oldest"}, 1, "", "an empty one is read", false},
      {{"check"}, 0, "", "an empty one is read", false},
      {{"alloc", "5"}, 0, "0\n", "a new one was made", true},
      {{"set", "1", "--key=2"}, 0, "", "a new one was made", true},
      {{"clear", "1"}, 0, "", "a new one was made", true},
      {{"import", "text"}, 0, "", "a new one was made", true},
      {{"batch", "--file=script"}, 0, "0\n", "a new one was made", true},
  };
  // The name "5" looks like a key or an index, but stands last and must be taken as the list. The
  // one with a newline shows that names are escaped in messages.
  for (const std::string name : {"missing.dat", "5", "new\nline"}) {
    for (const missing_case& c : cases) {
      SCOPED_TRACE(testing::Message() << name << " " << testing::PrintToString(c.args));
      // The changing commands leave a list under this name, which has to go before the next case.
      // For the others there is nothing to remove, and the failure is ignored.
      unlink((dir / name).c_str());
      std::vector<std::string> args = c.args;
      args.push_back(name);
      const run_result r = slist(args);
      EXPECT_EQ(r.exit_status, c.status);
      EXPECT_EQ(r.out, c.out);
      const std::string shown = name == "new\nline" ? "new\\x0aline" : name;
      EXPECT_EQ(r.err, "slist: " + shown + ": no list here; " + c.said + "\n");
      EXPECT_EQ(access((dir / name).c_str(), F_OK) == 0, c.made);
    }
  }
  // A list that is there is not remarked upon.
  write_file(list, few_entries());
  EXPECT_EQ(slist({"show"}).err, "");
  EXPECT_EQ(slist({"alloc", "5"}).err, "");
}

TEST_F(Slist, LostOutputIsSaidAndGivesStatusTwo) {
  write_file(list, few_entries());
  run_options full;
  full.output = output_to::full_device;
  // These reach standard output in different ways: show and find through stdio, check through the
  // report's own writes to the descriptor, and --help before a list is touched. All must end with
  // the same message and status 2, which takes the place of the 1 that check would give for its
  // repeat.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", "--all"}, {"find", "7"}, {"check"}, {"--help"}}) {
    const run_result r = slist(args, full);
    EXPECT_EQ(r.exit_status, 2) << args[0];
    EXPECT_EQ(r.err, "slist: write error: No space left on device\n") << args[0];
  }
  // The entry is given and saved even when its index cannot be told.
  const run_result r = slist({"alloc", "31337"}, full);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(read_record(read_file(list), 1).key, 31337u);
}

TEST_F(Slist, AClosedStandardOutputLosesOnlyWhatWasToBeSaid) {
  const std::string image = few_entries();
  write_file(list, image);
  write_file(dir / "list.txt", slist({"show", "--all"}).out);
  run_options closed;
  closed.output = output_to::closed;
  struct expectation {
    std::vector<std::string> args;
    int status;
  };
  // The order matters, as all but one of these work on the same list. The import brings back the
  // text taken before `set`, so entry 4 has key 4711 again, and alloc then takes entry 1. The
  // final comparison rests on this.
  const expectation expectations[] = {
      {{"set", "4", "--key=4712"}, 0},  // says nothing: nothing is lost
      {{"import", "list.txt"}, 0},
      {{"find", "424242"}, 1},  // found nothing, said nothing
      {{"check", "clean.dat"}, 0},
      {{"find", "7"}, 2},  // "0" was to be said
      {{"alloc", "8"}, 2},
  };
  // One used entry and so no repeat: check has nothing to print here, and a closed output costs it
  // nothing.
  write_file(dir / "clean.dat", list_image({{1, {1, 0, 0}}}));
  for (const expectation& e : expectations) {
    const run_result r = slist(e.args, closed);
    EXPECT_EQ(r.exit_status, e.status) << e.args[0] << " " << r.err;
    EXPECT_EQ(r.err, e.status == 2 ? "slist: write error: Bad file descriptor\n" : "") << e.args[0];
  }
  std::string expected = without_transient_flags(image);
  // The stamp came from the clock, so it is copied from the list itself; the key and the zero
  // flags are what is really compared for this entry.
  put_record(expected, 1, {8, 0, read_record(read_file(list), 1).stamp});
  EXPECT_TRUE(same_image(read_file(list), expected))
      << "set, then import of the old text, then alloc";
}

// Each alloc has to load, choose and save within one exclusive hold. If two of them loaded the
// same list, both would choose the same entry, and the later save would wipe out the earlier key.
TEST_F(Slist, TwentyAllocsAtOnceTakeTwentyEntries) {
  write_file(list, list_image());
  std::vector<std::unique_ptr<started_run>> runs;
  for (int i = 0; i < 20; ++i) {
    run_options options;
    options.slist = true;
    options.args = {"alloc", std::to_string(1000 + i)};
    // All twenty are started before the first is waited for, so that they compete for the list.
    runs.push_back(start_dedup(dir.path(), options));
  }
  std::set<std::string> indices;
  for (auto& started : runs) {
    const run_result r = finish_dedup(*started);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    indices.insert(r.out);
  }
  // Twenty different outputs mean that no index was given twice. The keys are compared as well,
  // because a lost save could leave the indices distinct and a key missing.
  EXPECT_EQ(indices.size(), 20u);
  const std::string image = read_file(list);
  std::set<uint32_t> keys;
  for (int i = 0; i < kRecords; ++i) {
    if (read_record(image, i).key != 0) keys.insert(read_record(image, i).key);
  }
  std::set<uint32_t> wanted;
  for (uint32_t k = 1000; k < 1020; ++k) wanted.insert(k);
  EXPECT_EQ(keys, wanted);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".slist.dat.lock", "slist.dat"}))
      << "nothing left behind but the lock file";
}

TEST_F(Slist, HelpAndVersion) {
  run_result r = slist({"--help"});
  EXPECT_EQ(r.exit_status, 0);
  // Only the start is compared, so the rest of the help can change without touching this test.
  EXPECT_EQ(r.out.rfind("Usage: slist [OPTION]... COMMAND [ARGUMENT]... [FILE]\n", 0), 0u);
  // On its own, `set 5` is refused for want of a field to set; --help must win over that and print
  // the same text.
  EXPECT_EQ(slist({"set", "5", "--help"}).out, r.out) << "help after a command, too";
  r = slist({"--version"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.rfind(std::string("slist ") + DEDUP_VERSION + "\n", 0), 0u);
}

}  // namespace
