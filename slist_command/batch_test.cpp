// slist batch end to end: the binary run on list files with scripts on its
// standard input, checking that a batch lands whole or writes nothing at
// all (the list's bytes, inode and modification time), what it says and
// when, and that views from show --verify hold it to the list as it was
// read, also against other runs going on at once.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/file_state.h"
#include "testing/list_image.h"
#include "testing/lock_holder.h"
#include "testing/run_dedup.h"
#include "testing/temp_dir.h"

namespace {

// A few used entries, one with transient flags as a list that no save
// wrote may hold them, and a free entry with flags and a stamp.
const std::string kFew = list_image({{0, {7, 0x00010001u, 1700000000}},
                                     {3, {0, 0x5u, 99}},
                                     {4, {4711, 0x3u, -1}},
                                     {9, {7, 0, 0}},
                                     {999, {0xFFFFFFFFu, 0xFFFFu, INT32_MIN}}});

class Batch : public ::testing::Test {
 protected:
  run_result slist(std::vector<std::string> args, run_options options = {}) {
    return run_slist(dir.path(), std::move(args), std::move(options));
  }
  // slist batch with `script` on its standard input.
  run_result batch(const std::string& script, std::vector<std::string> args = {},
                   run_options options = {}) {
    args.insert(args.begin(), "batch");
    options.input = script;
    return slist(std::move(args), std::move(options));
  }

  TempDir dir;
  const std::string list = dir / "slist.dat";
};

TEST_F(Batch, ChangesAndVerifiesLandWholeAndAllocsIndicesArePrintedInOrder) {
  write_file(list, kFew);
  const std::string script =
      "# What was read, then the changes after it.\n"
      "verify 0 7 0x00010001 1700000000\n"  // as loaded, transient flags too
      "verify 3 free\n"
      "\n"
      "alloc 100\n"
      "  alloc 101\r\n"
      "set 4 --flags=0x5 --stamp=7\n"
      "verify 4 4711 0x00000005 7\n"  // the batch's own change
      "clear 9\n"
      "verify 9 free\n"
      "\t# the lowest free entry is now 3\n"
      "alloc 102\n"
      "set 3 --key=103\n";
  const time_t before = time(nullptr);
  const run_result r = batch(script);
  const time_t after = time(nullptr);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n2\n3\n");
  EXPECT_EQ(r.err, "");
  const std::string now = read_file(list);
  std::string expected = without_transient_flags(kFew);
  for (const record_at& given : {record_at{1, {100, 0, 0}}, {2, {101, 0, 0}}, {3, {103, 0, 0}}}) {
    const int32_t stamp = read_record(now, given.index).stamp;
    EXPECT_GE(stamp, before) << given.index;
    EXPECT_LE(stamp, after) << given.index;
    put_record(expected, given.index, {given.value.key, 0, stamp});
  }
  put_record(expected, 4, {4711, 0x5u, 7});
  put_record(expected, 9, {0, 0, 0});
  EXPECT_TRUE(same_image(now, expected));
}

// A script of no changes is a batch too: the list is saved as it was
// loaded, its transient flags cleared as by every save. And output that
// cannot be written loses only the indices, not the changes.
TEST_F(Batch, NoChangesStillSaveAndLostOutputLosesOnlyTheIndices) {
  for (const char* script : {"", "# nothing to do\n\n", "verify 4 4711 0x00000003 -1\n"}) {
    write_file(list, kFew);
    const run_result r = batch(script);
    EXPECT_EQ(r.exit_status, 0) << script << r.err;
    EXPECT_EQ(r.out, "") << script;
    EXPECT_TRUE(same_image(read_file(list), without_transient_flags(kFew))) << script;
  }
  run_options full;
  full.output = output_to::full_device;
  const run_result r = batch("alloc 31337\nalloc 31338\n", {}, full);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "slist: write error: No space left on device\n");
  EXPECT_EQ(read_record(read_file(list), 1).key, 31337u);
  EXPECT_EQ(read_record(read_file(list), 2).key, 31338u);
}

// Every line is checked before the list is even held: a faulty script is
// told so while another process holds the list, not that the list is busy.
TEST_F(Batch, AScriptWithAFaultyLineWritesNothingAndNamesEveryFaultyLine) {
  struct bad_line {
    std::string text;
    std::string reason;
  };
  const bad_line bad_lines[] = {
      {"frob 3", "unknown command 'frob'; a batch takes alloc, set, clear and verify"},
      {"set 4 --key=4x", "invalid key '4x'"},
      {"clear 1000", "index '1000' is out of range (0 to 999)"},
      {"alloc 0", "key '0' marks a free entry: alloc needs a key other than 0"},
      {"set 4 --flags=0x10000",
       "flags '0x10000' set bits 16 to 31, which every save clears: they could not be kept"},
      {"alloc", "missing KEY"},
      {"set 4 --stamp", "option '--stamp' requires an argument"},
      {"clear 4 9", "extra operand '9'"},
      {"verify 4 4711 0x3", "verify needs INDEX free or INDEX KEY FLAGS STAMP, found 3 operands"},
      {"verify 4", "verify needs INDEX free or INDEX KEY FLAGS STAMP, found 1 operand"},
  };
  write_file(list, kFew);
  const file_state before = state_of(list);
  LockHolder holder(list, LOCK_EX);
  for (const bad_line& b : bad_lines) {
    const run_result r = batch("alloc 5\n" + b.text + "\nclear 4\n", {"--wait=0"});
    EXPECT_EQ(r.exit_status, 2) << b.text;
    EXPECT_EQ(r.out, "") << b.text;
    EXPECT_EQ(r.err, "slist: -:2: " + b.reason + "\nslist: nothing was written to the list\n");
    expect_untouched(before, list);
  }
  write_file(dir / "script.txt", "alloc 5\nalloc 0\n\nset 4\nclear 4\n");
  const run_result r = slist({"batch", "--wait=0", "--file=script.txt"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err,
            "slist: script.txt:2: key '0' marks a free entry: alloc needs a key other than 0\n"
            "slist: script.txt:4: set needs --key, --flags or --stamp\n"
            "slist: nothing was written to the list\n");
  const run_result absent = slist({"batch", "--file", "absent.txt"});
  EXPECT_EQ(absent.exit_status, 2);
  EXPECT_EQ(absent.err,
            "slist: absent.txt: No such file or directory\n"
            "slist: nothing was written to the list\n");
  expect_untouched(before, list);
}

TEST_F(Batch, RefusedCommandLinesTouchNothing) {
  struct refusal {
    std::vector<std::string> args;
    std::string said;
  };
  const refusal refusals[] = {
      {{"batch", "--file="}, "slist: the script's name is empty"},
      {{"batch", "--file"}, "slist: option '--file' requires an argument"},
      {{"batch", "a.dat", "b.dat"}, "slist: extra operand 'b.dat'"},
      {{"batch", "--key=1"}, "slist: unrecognized option '--key=1'"},
      {{"show", "--verify", "--json"},
       "slist: --verify and --json are two forms of the view: give one of them"},
      {{"show", "--json", "--all", "--verify"},
       "slist: --verify and --json are two forms of the view: give one of them"},
  };
  write_file(list, kFew);
  const file_state before = state_of(list);
  for (const refusal& c : refusals) {
    run_options options;
    options.input = "alloc 5\n";
    const run_result r = slist(c.args, options);
    EXPECT_EQ(r.exit_status, 64) << c.said;
    EXPECT_EQ(r.out, "") << c.said;
    EXPECT_EQ(r.err, c.said + "\nTry 'slist --help' for more information.\n");
    expect_untouched(before, list);
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"}) << "not even a lock file is made";
}

// A verify sees the list as the batch's earlier lines left it, and one that
// finds its entry otherwise stops the whole batch: nothing written, nothing
// printed, even for an alloc before it.
TEST_F(Batch, AVerifyThatFindsItsEntryOtherwiseWritesNothing) {
  struct failing_check {
    std::string script;
    std::string said;
  };
  const std::string kStale = "slist: the list changed since it was read; nothing was written\n";
  const failing_check checks[] = {
      {"verify 4 4711 0x00000005 -1\nset 0 --key=1\n",
       "slist: -:1: entry 4 is 4711 0x00000003 -1, not 4711 0x00000005 -1\n" + kStale},
      {"alloc 42\nverify 3 free\nverify 999 free\nclear 4\n",
       "slist: -:3: entry 999 is 4294967295 0x0000ffff -2147483648, not free\n" + kStale},
      // As loaded, entry 0 holds transient flags; the check is exact.
      {"verify 0 7 0x00000001 1700000000\n",
       "slist: -:1: entry 0 is 7 0x00010001 1700000000, not 7 0x00000001 1700000000\n" + kStale},
      {"verify 3 0 0x00000000 99\n",
       "slist: -:1: entry 3 is 0 0x00000005 99, not 0 0x00000000 99\n" + kStale},
      // What the list held when read, but not after the batch's own lines.
      {"alloc 42\nset 4 --flags=0x5\nverify 4 4711 0x00000003 -1\n",
       "slist: -:3: entry 4 is 4711 0x00000005 -1, not 4711 0x00000003 -1\n"
       "slist: entry 4 is as line 2 of the script left it; nothing was written to the list\n"},
      {"clear 0\nset 9 --stamp=5\nverify 0 7 0x00010001 1700000000\n",
       "slist: -:3: entry 0 is 0 0x00010001 1700000000, not 7 0x00010001 1700000000\n"
       "slist: entry 0 is as line 1 of the script left it; nothing was written to the list\n"},
      {"set 3 --key=8\nverify 3 free\n",
       "slist: -:2: entry 3 is 8 0x00000005 99, not free\n"
       "slist: entry 3 is as line 1 of the script left it; nothing was written to the list\n"},
  };
  write_file(list, kFew);
  const file_state before = state_of(list);
  for (const failing_check& c : checks) {
    const run_result r = batch(c.script);
    EXPECT_EQ(r.exit_status, 1) << c.script;
    EXPECT_EQ(r.out, "") << c.script;
    EXPECT_EQ(r.err, c.said) << c.script;
    expect_untouched(before, list);
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
}

// A save that fails leaves the list as it was, and the index an alloc gave
// is not printed: it did not land.
TEST_F(Batch, ASaveThatFailsWritesNothingAndPrintsNothing) {
  struct failing_save {
    const char* name;
    bool read_only;  // the list may not be written by the unprivileged user, nor its directory
    rlim_t file_size_limit;
    std::string said;
  };
  const failing_save saves[] = {
      {"a write cut short", false, 4096,
       "slist: slist.dat: File too large; the list is as it was\n"
       "slist: error 32 saving slist.dat.\n"},
      {"a list that may not be written", true, RLIM_INFINITY,
       "slist: slist.dat: Permission denied; the list is as it was\n"
       "slist: error -1 saving slist.dat.\n"},
  };
  for (const failing_save& s : saves) {
    SCOPED_TRACE(s.name);
    if (s.read_only && !running_as_root()) continue;  // as anyone else, the list stays theirs
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    unlink(list.c_str());
    write_file(list, kFew);
    run_options options;
    options.file_size_limit = s.file_size_limit;
    if (s.read_only) {
      ASSERT_EQ(chmod(list.c_str(), 0444), 0);
      give_to_unprivileged_user(list);
      give_to_unprivileged_user(dir.path());
      ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
      options.unprivileged = true;
    }
    const file_state before = state_of(list);
    const run_result r = batch("alloc 5\nset 4 --key=1\nclear 0\n", {}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, s.said);
    expect_untouched(before, list);
    // The lock file the first case made, and nothing else.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
}

// Read, decide, write: a view from show --verify sent back with changes
// after it lands while the list is as it was read, and is refused as stale
// once another run changed what the view covers.
TEST_F(Batch, AViewFromShowVerifyHoldsTheBatchToTheListAsItWasRead) {
  const std::string image = without_transient_flags(kFew);
  write_file(list, image);
  const run_result used = slist({"show", "--verify"});
  EXPECT_EQ(used.exit_status, 0) << used.err;
  EXPECT_EQ(used.out,
            "verify 0 7 0x00000001 1700000000\n"
            "verify 4 4711 0x00000003 -1\n"
            "verify 9 7 0x00000000 0\n"
            "verify 999 4294967295 0x0000ffff -2147483648\n");
  const run_result all = slist({"show", "--verify", "--all"});
  EXPECT_EQ(all.exit_status, 0) << all.err;
  std::string expected_all;
  for (int i = 0; i < kRecords; ++i) {
    const record e = read_record(image, i);
    if (e.key == 0) {
      expected_all += "verify " + std::to_string(i) + " free\n";
    } else {
      const size_t at = used.out.find("verify " + std::to_string(i) + " ");
      ASSERT_NE(at, std::string::npos) << i;
      expected_all += used.out.substr(at, used.out.find('\n', at) + 1 - at);
    }
  }
  EXPECT_EQ(all.out, expected_all) << "a free entry is free whatever its flags and stamp";

  // Unchanged since the view: the change lands.
  run_result r = batch(all.out + "set 4 --flags=0x1\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::string expected = image;
  put_record(expected, 4, {4711, 0x1u, -1});
  EXPECT_TRUE(same_image(read_file(list), expected));

  // Another alloc in between: the whole view is stale, nothing lands.
  const std::string view = slist({"show", "--verify", "--all"}).out;
  const std::string used_view = slist({"show", "--verify"}).out;
  ASSERT_EQ(slist({"alloc", "8"}).out, "1\n");
  const file_state after_alloc = state_of(list);
  const std::string allocated =
      "8 0x00000000 " + std::to_string(read_record(after_alloc.bytes, 1).stamp);
  r = batch(view + "set 4 --flags=0x2\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "slist: -:2: entry 1 is " + allocated +
                       ", not free\n"
                       "slist: the list changed since it was read; nothing was written\n");
  expect_untouched(after_alloc, list);

  // A view of the used entries only does not see a free entry taken.
  r = batch(used_view + "set 4 --flags=0x2\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  put_record(expected, 1, read_record(after_alloc.bytes, 1));
  put_record(expected, 4, {4711, 0x2u, -1});
  EXPECT_TRUE(same_image(read_file(list), expected));
}

// Two scripts read the same view and send their changes at once: the
// first to take its turn lands, the other finds the list changed since it
// read it and writes nothing.
TEST_F(Batch, OfTwoScriptsThatReadTheSameViewExactlyOneLands) {
  const std::string image = without_transient_flags(kFew);
  struct change {
    std::string lines;
    int index;
    record after;
    uint32_t allocated;  // the key its alloc gives entry 1, the lowest free one
  };
  const change changes[] = {{"set 4 --flags=0xA\nalloc 55\n", 4, {4711, 0xAu, -1}, 55},
                            {"set 9 --flags=0xB\nalloc 66\n", 9, {7, 0xBu, 0}, 66}};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    write_file(list, image);
    const std::string view = slist({"show", "--verify", "--all"}).out;
    std::vector<std::unique_ptr<started_run>> runs;
    for (const change& c : changes) {
      run_options options;
      options.slist = true;
      options.args = {"batch"};
      options.input = view + c.lines;
      runs.push_back(start_dedup(dir.path(), options));
    }
    const run_result results[] = {finish_dedup(*runs[0]), finish_dedup(*runs[1])};
    ASSERT_EQ(results[0].exit_status + results[1].exit_status, 1)
        << results[0].err << results[1].err;
    const int winner = results[0].exit_status == 0 ? 0 : 1;
    const change& landed = changes[winner];
    const run_result& lost = results[1 - winner];
    EXPECT_EQ(results[winner].out, "1\n");
    EXPECT_EQ(results[winner].err, "");
    const std::string now = read_file(list);
    const int32_t stamp = read_record(now, 1).stamp;
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(lost.err, "slist: -:2: entry 1 is " + std::to_string(landed.allocated) +
                            " 0x00000000 " + std::to_string(stamp) +
                            ", not free\n"
                            "slist: the list changed since it was read; nothing was written\n");
    std::string expected = image;
    put_record(expected, landed.index, landed.after);
    put_record(expected, 1, {landed.allocated, 0, stamp});
    EXPECT_TRUE(same_image(now, expected));
  }
}

// A batch of 50 changes beside runs of dedup and slist alloc going on at
// once: every state of the list that a reader catches meanwhile, and the
// list afterwards, holds every one of the batch's changes or none of them,
// and the list afterwards every other run's work too. One batch verifies only the
// entries it changes, which no other run touches, and so always lands; the
// other verifies a view of the whole list read before the runs began, and
// lands only if it takes its turn before any other writer.
TEST_F(Batch, FiftyChangesBesideOtherRunsLandAllOrNone) {
  // Entries 0 to 99 used, with keys of their own: the batches' entries.
  // Entries 300 to 309 and their repeats at 400 to 409 for dedup to clear.
  std::vector<record_at> records;
  for (int i = 0; i < 100; ++i) records.push_back({i, {5000u + static_cast<uint32_t>(i), 0x1u, i}});
  for (int i = 0; i < 10; ++i) {
    records.push_back({300 + i, {9000u + static_cast<uint32_t>(i), 0, 0}});
    records.push_back({400 + i, {9000u + static_cast<uint32_t>(i), 0, 0}});
  }
  const std::string image = list_image(records);
  std::string checked_script;  // entries 0 to 49 verified, then marked 0xAB
  for (int i = 0; i < 50; ++i) {
    checked_script += "verify " + std::to_string(i) + " " + std::to_string(5000 + i) +
                      " 0x00000001 " + std::to_string(i) + "\n";
  }
  for (int i = 0; i < 50; ++i) checked_script += "set " + std::to_string(i) + " --flags=0xAB\n";
  const auto start_slist = [&](std::vector<std::string> args, const std::string& input) {
    run_options options;
    options.slist = true;
    options.args = std::move(args);
    options.input = input;
    return start_dedup(dir.path(), options);
  };
  // How many of entries `first` to `first` + 49 hold `flags`, their other
  // fields as they were.
  const auto marked = [&](const std::string& now, int first, uint32_t flags) {
    int count = 0;
    for (int i = first; i < first + 50; ++i) {
      const record e = read_record(now, i);
      EXPECT_EQ(e.key, 5000u + static_cast<uint32_t>(i));
      EXPECT_EQ(e.stamp, i);
      count += e.flags == flags;
    }
    return count;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    write_file(list, image);
    std::string view_script = slist({"show", "--verify", "--all"}).out;
    for (int i = 50; i < 100; ++i) view_script += "set " + std::to_string(i) + " --flags=0xCD\n";
    std::vector<std::unique_ptr<started_run>> dedups;
    std::vector<std::unique_ptr<started_run>> allocs;
    std::unique_ptr<started_run> checked;
    std::unique_ptr<started_run> viewed;
    const auto start_batches = [&] {
      checked = start_slist({"batch"}, checked_script);
      viewed = start_slist({"batch"}, view_script);
    };
    // The batches start before the others, among them, or after them all.
    const int batches_at = 10 * round;
    for (int k = 0; k < 20; ++k) {
      if (k == batches_at) start_batches();
      if (k % 2 == 0) {
        dedups.push_back(start_dedup(dir.path()));
      } else {
        allocs.push_back(start_slist({"alloc", std::to_string(7000 + k)}, ""));
      }
    }
    if (batches_at == 20) start_batches();
    // Every saved state takes the list's place whole, so a reader that
    // copies the list again and again sees each batch all there or not at
    // all.
    std::atomic<bool> running{true};
    int samples = 0;
    int torn = 0;
    std::thread reader([&] {
      const auto count = [](const std::string& now, int first, uint32_t flags) {
        int n = 0;
        for (int i = first; i < first + 50; ++i) n += read_record(now, i).flags == flags;
        return n;
      };
      while (running) {
        const std::string now = read_file(list);
        if (now.size() != kFileSize) continue;
        ++samples;
        for (const auto& [first, flags] : {std::pair{0, 0xABu}, std::pair{50, 0xCDu}}) {
          const int n = count(now, first, flags);
          torn += n != 0 && n != 50;
        }
      }
    });
    const run_result checked_result = finish_dedup(*checked);
    const run_result viewed_result = finish_dedup(*viewed);
    for (auto& run : dedups) EXPECT_EQ(finish_dedup(*run).exit_status, 0);
    std::vector<std::string> alloc_out;
    for (auto& run : allocs) {
      const run_result r = finish_dedup(*run);
      EXPECT_EQ(r.exit_status, 0) << r.err;
      alloc_out.push_back(r.out);
    }
    running = false;
    reader.join();
    EXPECT_GT(samples, 0);
    EXPECT_EQ(torn, 0) << "a state held part of a batch, of " << samples << " read";
    const std::string now = read_file(list);

    EXPECT_EQ(checked_result.exit_status, 0) << checked_result.err;
    EXPECT_EQ(marked(now, 0, 0xABu), 50);
    const int view_marks = marked(now, 50, 0xCDu);
    if (viewed_result.exit_status == 0) {
      EXPECT_EQ(view_marks, 50);
    } else {
      EXPECT_EQ(viewed_result.exit_status, 1);
      EXPECT_EQ(view_marks, 0);
      EXPECT_NE(viewed_result.err.find(
                    "\nslist: the list changed since it was read; nothing was written\n"),
                std::string::npos)
          << viewed_result.err;
    }
    EXPECT_EQ(checked_result.out + viewed_result.out, "") << "no alloc, nothing to print";

    // Every alloc's key where it said, and no key twice: dedup's work stays.
    for (size_t k = 0; k < alloc_out.size(); ++k) {
      const uint32_t key = 7001u + 2u * static_cast<uint32_t>(k);
      ASSERT_FALSE(alloc_out[k].empty()) << key;
      EXPECT_EQ(read_record(now, std::stoi(alloc_out[k])).key, key) << alloc_out[k];
    }
    std::set<uint32_t> keys;
    for (int i = 0; i < kRecords; ++i) {
      const uint32_t key = read_record(now, i).key;
      if (key == 0) continue;
      EXPECT_TRUE(keys.insert(key).second) << "key " << key << " again at " << i;
    }
    EXPECT_EQ(keys.size(), 100u + 10u + alloc_out.size());
  }
}

// A batch that allocs more entries than a full list has would hand out,
// as slist_alloc does, the oldest, which may be one the batch itself gave
// a key: the batch refuses, naming both lines, rather than lose that key
// unsaid. An entry the batch cleared again may be given anew.
TEST_F(Batch, AnAllocThatWouldTakeAnEntryTheBatchGaveWritesNothing) {
  write_file(list, list_image());
  const file_state before = state_of(list);
  std::string script;
  for (int key = 1; key <= 1001; ++key) script += "alloc " + std::to_string(key) + "\n";
  run_result r = batch(script);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "slist: -:1001: alloc would take entry 0, which line 1 gave; nothing was written to "
            "the list\n");
  expect_untouched(before, list);

  std::string again;
  for (int key = 1; key <= 1000; ++key) again += "alloc " + std::to_string(key) + "\n";
  again += "clear 0\nalloc 5000\n";
  r = batch(again);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_record(read_file(list), 0).key, 5000u);

  // A key that has an entry keeps it, within a batch as on the command
  // line: asked twice, one entry.
  write_file(list, list_image());
  r = batch("alloc 7\nalloc 7\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n0\n");
  EXPECT_EQ(read_record(read_file(list), 0).key, 7u);
  EXPECT_EQ(read_record(read_file(list), 1).key, 0u);
}

}  // namespace
