// slist repair end to end: damaged lists (cut short, left empty by a killed
// creation) mended, the damaged file kept beside the list, good lists left
// alone, and runs of dedup beside a repair never loading a half-mended list.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/list_image.h"
#include "testing/run_dedup.h"
#include "testing/temp_dir.h"

namespace {

// The names in `dir` that end in ".damaged".
std::vector<std::string> damaged_files(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.names()) {
    if (name.ends_with(".damaged")) found.push_back(name);
  }
  return found;
}

class Repair : public ::testing::Test {
 protected:
  run_result slist(std::vector<std::string> args, run_options options = {}) {
    return run_slist(dir.path(), std::move(args), std::move(options));
  }

  // Checks that the run mended `damaged`, at `file` (the list's name, or
  // where its link leads), and kept it beside it, named on standard error.
  void expect_mended(const run_result& r, const std::string& damaged, const std::string& name,
                     const std::string& file) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(same_image(read_file(dir / file), mended(damaged)));
    const std::vector<std::string> kept = damaged_files(dir);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].starts_with(file + ".")) << kept[0];
    EXPECT_TRUE(read_file(dir / kept[0]) == damaged) << "kept byte for byte";
    EXPECT_NE(r.err.find("slist: " + name + ": mended; the damaged file is kept beside it as " +
                         kept[0] + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out == shown_as_read(damaged)) << r.out.substr(0, 300);
  }

  // What show prints for the whole records of `damaged`, as they were read.
  std::string shown_as_read(const std::string& damaged) {
    write_file(dir / "as-read.dat", whole_records(damaged));
    return slist({"show", "as-read.dat"}).out;
  }

  TempDir dir;
  const std::string list = dir / "slist.dat";
};

TEST_F(Repair, AListCutShortKeepsEveryWholeRecord) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{6006}, kFileSize - 1}) {
    SCOPED_TRACE(size);
    for (const std::string& name : damaged_files(dir)) unlink((dir / name).c_str());
    const std::string damaged = every_entry_used().substr(0, size);
    write_file(list, damaged);
    const run_result r = slist({"repair", "--yes"});
    expect_mended(r, damaged, "slist.dat", "slist.dat");
    std::ostringstream said;
    said << "slist: slist.dat: " << size << " byte" << (size == 1 ? "" : "s") << ", "
         << size / kRecordSize << " whole record" << (size / kRecordSize == 1 ? "" : "s")
         << " (the used ones shown); the other " << kRecords - size / kRecordSize
         << (kRecords - size / kRecordSize == 1 ? " entry" : " entries") << " would be free\n";
    EXPECT_TRUE(r.err.starts_with(said.str())) << r.err;
    EXPECT_EQ(slist({"check"}).exit_status, 0) << "a list that loads again";
  }
}

// A run killed between creating a list through a link to nothing and
// writing it leaves an empty file there; the repair replaces the file the
// link leads to, and the link stays.
TEST_F(Repair, AListLeftEmptyByAKilledCreationIsMendedThroughItsLink) {
  if (!strace_usable()) GTEST_SKIP() << "needs strace to kill the creation";
  ASSERT_EQ(symlink("target.dat", list.c_str()), 0);
  run_options killed;
  killed.inject = {"flock:signal=SIGKILL"};
  killed.inject_path = "target.dat";
  const run_result creation = slist({"set", "4", "--key=5"}, killed);
  ASSERT_NE(creation.exit_status, 0) << creation.err;
  ASSERT_EQ(read_file(dir / "target.dat"), "") << "left empty";
  EXPECT_EQ(slist({"show"}).exit_status, 2);

  const run_result r = slist({"repair", "--yes"});
  expect_mended(r, "", "slist.dat", "target.dat");
  char target[64] = {};
  ASSERT_GT(readlink(list.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "target.dat");
}

TEST_F(Repair, AGoodListOrNoneIsLeftAlone) {
  write_file(list, every_entry_used());
  struct stat before {};
  ASSERT_EQ(stat(list.c_str(), &before), 0);
  run_result r = slist({"repair", "--yes"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "slist: slist.dat: loads as a list; nothing to repair\n");
  struct stat after {};
  ASSERT_EQ(stat(list.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(list), every_entry_used()) << "its transient flags still there: not saved";

  r = slist({"repair", "--yes", "none.dat"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "slist: none.dat: no list here; nothing to repair\n");
  EXPECT_EQ(access((dir / "none.dat").c_str(), F_OK), -1) << "nothing made";

  ASSERT_EQ(mkdir((dir / "a.dir").c_str(), 0755), 0);
  r = slist({"repair", "--yes", "a.dir"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "slist: a.dir: Is a directory\nslist: error 32 loading a.dir.\n");
}

// A list with a second name would have to be rewritten in place, which
// would keep nothing of the damaged file.
TEST_F(Repair, AListThatCouldOnlyBeRewrittenInPlaceIsNotMended) {
  const std::string damaged = every_entry_used().substr(0, 6006);
  write_file(list, damaged);
  ASSERT_EQ(link(list.c_str(), (dir / "other-name.dat").c_str()), 0);
  const run_result r = slist({"repair", "--yes"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_TRUE(r.err.ends_with(
      "slist: slist.dat: could only be rewritten in place here (it is not a plain file, or has "
      "more than one name, or its directory or owner allows no new one), which would keep "
      "nothing of the damaged file; nothing was written\n"
      "slist: error 32 saving slist.dat.\n"))
      << r.err;
  EXPECT_TRUE(read_file(list) == damaged);
  EXPECT_TRUE(damaged_files(dir).empty());
}

// Unless --yes says so, the repair asks at a terminal, and elsewhere only
// shows.
TEST_F(Repair, ItSavesOnlyWhenToldTo) {
  const std::string damaged = every_entry_used().substr(0, 6006);
  struct answer {
    bool terminal;
    std::string typed;
    int status;
  };
  // (At a terminal, ^D ends the input.)
  for (const answer& a : {answer{false, "y\n", 1}, answer{true, "n\n", 1}, answer{true, "\x04", 1},
                          answer{true, "y\n", 0}}) {
    SCOPED_TRACE(testing::Message() << a.terminal << " " << a.typed);
    for (const std::string& name : damaged_files(dir)) unlink((dir / name).c_str());
    write_file(list, damaged);
    run_options options;
    options.terminal = a.terminal;
    options.input = a.typed;
    const run_result r = slist({"repair"}, options);
    EXPECT_EQ(r.exit_status, a.status) << r.err;
    if (a.status == 0) {
      expect_mended(r, damaged, "slist.dat", "slist.dat");
      EXPECT_NE(r.err.find("slist: save slist.dat as a whole list, keeping the damaged file "
                           "beside it? (y/n) "),
                std::string::npos)
          << r.err;
      continue;
    }
    EXPECT_TRUE(read_file(list) == damaged);
    EXPECT_TRUE(damaged_files(dir).empty());
    EXPECT_TRUE(r.out == shown_as_read(damaged)) << "shown all the same: " << r.out.substr(0, 300);
    EXPECT_TRUE(r.err.ends_with(a.terminal ? "slist: slist.dat: nothing was written\n"
                                           : "slist: slist.dat: nothing was written; 'slist "
                                             "repair --yes' saves it\n"))
        << r.err;
  }
}

// dedup runs in a loop beside the repair: each finds the damaged list as it
// was or the mended one, never anything between.
TEST_F(Repair, RunsBesideARepairNeverLoadAHalfMendedList) {
  const std::string damaged = every_entry_used().substr(0, 6006);
  write_file(list, damaged);
  const std::string loop =
      "n=0; i=0\n"
      "while [ $i -lt 2000 ]; do\n"
      "  i=$((i + 1))\n"
      "  " +
      program_in_script(false) +
      " 2>&1\n"
      "  : > \"started.$$\"\n"
      "  if [ -e mended ]; then n=$((n + 1)); [ $n -ge 3 ] && exit 0; fi\n"
      "done\n"
      "exit 1\n";
  std::vector<std::unique_ptr<started_run>> runs;
  for (int i = 0; i < 20; ++i) {
    run_options looping;
    looping.command = {"sh", "-c", loop};
    looping.timeout_seconds = 60;
    runs.push_back(start_dedup(dir.path(), looping));
  }
  // Once every loop has run dedup on the damaged list at least once.
  const auto started = [&] {
    int count = 0;
    for (const std::string& name : dir.names()) count += name.starts_with("started.") ? 1 : 0;
    return count;
  };
  for (int waited = 0; started() < 20 && waited < 2000; ++waited) usleep(10000);
  ASSERT_EQ(started(), 20);
  const run_result r = slist({"repair", "--yes"});
  write_file(dir / "mended", "");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string before =
      "dedup: slist.dat: 6006 bytes, shorter than a list (12000)\n"
      "dedup: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n"
      "error -1 loading slist.dat.\n";
  const std::string after = "0 duplicates found and removed.\n";
  int loaded_mended = 0;
  int loaded_damaged = 0;
  for (auto& run : runs) {
    const run_result looped = finish_dedup(*run);
    EXPECT_EQ(looped.exit_status, 0) << looped.err;
    // Each run's lines, whole, in the order the loop ran them.
    std::string rest = looped.out;
    bool mended_seen = false;
    while (!rest.empty()) {
      if (!mended_seen && rest.starts_with(before)) {
        ++loaded_damaged;
        rest.erase(0, before.size());
      } else if (rest.starts_with(after)) {
        mended_seen = true;
        ++loaded_mended;
        rest.erase(0, after.size());
      } else {
        ADD_FAILURE() << "a run saw neither list: " << rest.substr(0, 300);
        break;
      }
    }
  }
  EXPECT_GE(loaded_damaged, 20);
  // Each loop ran at least twice more once the repair had ended.
  EXPECT_GE(loaded_mended, 40);
  EXPECT_TRUE(same_image(read_file(list), mended(damaged)));
  const std::vector<std::string> kept = damaged_files(dir);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(read_file(dir / kept[0]) == damaged);
}

}  // namespace
