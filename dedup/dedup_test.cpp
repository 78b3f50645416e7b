// The dedup program end to end: the binary run in a scratch directory on a
// crafted list file, checking its exact output, its exit status and the exact
// bytes of the file afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/list_image.h"
#include "testing/run_dedup.h"
#include "testing/temp_dir.h"

namespace {

// `image` as a run must leave it: the records at `cleared` all zero and bits
// 16 to 31 of every record's flags clear.
std::string tidied(std::string image, const std::vector<int>& cleared) {
  for (int i : cleared) put_record(image, i, {});
  return without_transient_flags(std::move(image));
}

std::string count_line(int n) { return std::to_string(n) + " duplicates found and removed.\n"; }

class Dedup : public ::testing::Test {
 protected:
  // Runs dedup on a list file holding `image`.
  run_result run_on(const std::string& image, const run_options& options = {}) {
    write_file(list, image);
    return run_dedup(dir.path(), options);
  }

  TempDir dir;
  const std::string list = dir / "slist.dat";
};

struct scan_case {
  const char* name;
  std::vector<record_at> records;
  std::string out;
  std::vector<int> cleared;
};

std::vector<scan_case> scan_cases() {
  constexpr uint32_t kA = 0xA0A0A0A0u;
  constexpr uint32_t kB = 0x0000000Bu;
  std::vector<scan_case> cases = {
      {"one key three times",
       {{5, {kA, 0x1u, 50}}, {9, {kA, 0x2u, 90}}, {700, {kA, 0x3u, 700}}},
       "Duplicate of 5 at 9.\nDuplicate of 5 at 700.\n" + count_line(2),
       {9, 700}},
      {"two interleaved keys",
       {{1, {kA, 0, 1}}, {2, {kB, 0, 2}}, {3, {kA, 0, 3}}, {4, {kB, 0, 4}}},
       "Duplicate of 1 at 3.\nDuplicate of 2 at 4.\n" + count_line(2),
       {3, 4}},
      {"first and last entry",
       {{0, {kB, 0x00010001u, -7}}, {999, {kB, 0xFFFFFFFFu, 9}}},
       "Duplicate of 0 at 999.\n" + count_line(1),
       {999}},
      {"no repeated key, transient flags still cleared",
       {{0, {1, 0xFFFF0001u, 1}}, {1, {2, 0x80000000u, 2}}, {500, {0xFFFFFFFFu, 0, -1}}},
       count_line(0),
       {}},
      {"free entries with leftovers are neither compared nor changed",
       {{10, {0, 0x00000005u, 100}},
        {11, {0, 0x00000006u, 100}},
        {12, {0, 0x00050000u, -3}},
        {13, {kA, 0x1u, 1}},
        {14, {0, 0x1u, 1}},
        {15, {kA, 0x00000007u, 7}}},
       "Duplicate of 13 at 15.\n" + count_line(1),
       {15}},
      {"keys that differ in one bit are different",
       {{0, {0x80000000u, 0, 0}}, {1, {0x00000000u, 1, 1}}, {2, {0x80000001u, 0, 0}}},
       count_line(0),
       {}},
  };
  // Every entry holding one key: 999 removals against entry 0, in order.
  scan_case all{"all 1000 entries hold one key", {}, "", {}};
  for (int i = 0; i < kRecords; ++i) all.records.push_back({i, {kA, 0x00010001u, i}});
  for (int j = 1; j < kRecords; ++j) {
    all.out += "Duplicate of 0 at " + std::to_string(j) + ".\n";
    all.cleared.push_back(j);
  }
  all.out += count_line(999);
  cases.push_back(all);
  return cases;
}

TEST_F(Dedup, RemovesRepeatedKeysAndReportsEach) {
  for (const scan_case& c : scan_cases()) {
    SCOPED_TRACE(c.name);
    const std::string image = list_image(c.records);
    run_result r = run_on(image);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_image(read_file(list), tidied(image, c.cleared)));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
  }
}

TEST_F(Dedup, SecondRunFindsNothingAndChangesNothing) {
  const std::string image = list_image({{3, {9, 0x00FF00FFu, 3}}, {4, {9, 0, 4}}});
  ASSERT_EQ(run_on(image).exit_status, 0);
  const std::string once = read_file(list);
  run_result r = run_dedup(dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, count_line(0));
  EXPECT_TRUE(same_image(read_file(list), once));
}

// A list named on the command line is the one tidied, wherever it lives,
// and the lines that name a list name it as given; slist.dat in the current
// directory is left alone.
TEST_F(Dedup, ListNamedOnTheCommandLineIsTheOneTidied) {
  const std::string image = list_image({{0, {1, 0, 0}}, {1, {1, 0, 0}}});
  const std::string report = "Duplicate of 0 at 1.\n" + count_line(1);
  TempDir elsewhere;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  struct named_case {
    std::vector<std::string> args;
    std::string path;  // where the named list is
  };
  const std::vector<named_case> cases = {
      {{"other.dat"}, dir / "other.dat"},
      {{"sub/list.dat"}, dir / "sub/list.dat"},
      {{elsewhere / "far.dat"}, elsewhere / "far.dat"},
      {{"-n", "--", "-n"}, ""},  // a dry run of the list named "-n"
      {{"--", "-n"}, dir / "-n"},
      {{"-w", "1", "other.dat"}, dir / "other.dat"},
      {{"--wait", "1", "other.dat"}, dir / "other.dat"},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    write_file(list, image);
    const std::string named = c.path.empty() ? dir / "-n" : c.path;
    write_file(named, image);
    run_options options;
    options.args = c.args;
    run_result r = run_dedup(dir.path(), options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    if (c.path.empty()) {
      EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n1 duplicates found; none removed (dry run).\n");
      EXPECT_EQ(read_file(named), image);
    } else {
      EXPECT_EQ(r.out, report);
      EXPECT_TRUE(same_image(read_file(named), tidied(image, {1})));
    }
    EXPECT_EQ(read_file(list), image) << "slist.dat is not the list named";
    unlink(named.c_str());
  }
  // The error lines name the list as it was given.
  write_file(dir / "short.dat", "short");
  run_options options;
  options.args = {"short.dat"};
  run_result r = run_dedup(dir.path(), options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "error -1 loading short.dat.\n");
  EXPECT_EQ(r.err,
            "dedup: short.dat: 5 bytes, shorter than a list (12000)\n"
            "dedup: short.dat: 'slist repair' mends it, keeping the records it holds whole\n");
  options.args = {"nowhere/list.dat"};
  r = run_dedup(dir.path(), options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, count_line(0) + "error -1 saving nowhere/list.dat.\n");
  EXPECT_EQ(r.err,
            "dedup: nowhere/list.dat: No such file or directory; there was no list here, and "
            "none was made\n");
  // A name's control characters are shown, never written out as they are,
  // so that no name can forge a line of either stream.
  const std::string forged = "x.\nDuplicate of 1 at 2.\n\x1b[2K";
  write_file(dir / forged, "short");
  options.args = {forged};
  r = run_dedup(dir.path(), options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "error -1 loading x.\\x0aDuplicate of 1 at 2.\\x0a\\x1b[2K.\n");
  EXPECT_EQ(r.err,
            "dedup: x.\\x0aDuplicate of 1 at 2.\\x0a\\x1b[2K: 5 bytes, shorter than a list "
            "(12000)\n"
            "dedup: x.\\x0aDuplicate of 1 at 2.\\x0a\\x1b[2K: 'slist repair' mends it, keeping "
            "the records it holds whole\n");
  unlink((dir / forged).c_str());
  unlink((dir / ("." + forged + ".lock")).c_str());
  // Any other byte is shown as it is, so that the line names the list as
  // it was typed.
  const std::string plain = "liste-\xc3\xa9\\x.dat";
  write_file(dir / plain, "short");
  options.args = {plain};
  r = run_dedup(dir.path(), options);
  EXPECT_EQ(r.out, "error -1 loading " + plain + ".\n");
  unlink((dir / plain).c_str());
  unlink((dir / ("." + plain + ".lock")).c_str());
  // A name that ends in '/' is said to be what it is.
  struct slash_case {
    const char* name;
    const char* out;
    const char* err;
  };
  write_file(dir / "file.dat", image);
  for (const slash_case& c :
       {slash_case{"nodir/", "0 duplicates found and removed.\nerror -1 saving nodir/.\n",
                   "dedup: nodir/: No such file or directory; there was no list here, and none "
                   "was made\n"},
        slash_case{"file.dat/", "error 32 loading file.dat/.\n",
                   "dedup: file.dat/: Not a directory\n"},
        slash_case{"sub/", "error 32 loading sub/.\n", "dedup: sub/: Is a directory\n"}}) {
    SCOPED_TRACE(c.name);
    options.args = {c.name};
    r = run_dedup(dir.path(), options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read_file(dir / "file.dat"), image);
  unlink((dir / "file.dat").c_str());
  // A relative name with "..", from another directory.
  write_file(dir / "other.dat", image);
  options.args = {"../other.dat"};
  r = run_dedup(dir / "sub", options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, report);
  EXPECT_TRUE(same_image(read_file(dir / "other.dat"), tidied(image, {1})));
  EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{".list.dat.lock"})
      << "no list made where it runs";
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".-n.lock", ".other.dat.lock", ".short.dat.lock",
                                                   "other.dat", "short.dat", "slist.dat", "sub"}))
      << "each list's lock file beside it, and none for a directory that is not there";
}

// The list as a user would look at it: whether it is there, its bytes, and
// which file it is and when it was last written.
struct list_state {
  bool exists = false;
  std::string bytes;
  ino_t inode = 0;
  timespec modified{};

  bool operator==(const list_state& o) const {
    return exists == o.exists && bytes == o.bytes && inode == o.inode &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

list_state state_of(const std::string& path) {
  list_state s;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return s;
  s = {true, read_file(path), st.st_ino, st.st_mtim};
  return s;
}

// Options that only print, and options that are refused: in a directory with
// a list and in one without, nothing is read or written, and the answer is
// the same.
TEST_F(Dedup, OptionsThatOnlyPrintOrAreRefusedChangeNothing) {
  struct option_case {
    std::vector<std::string> args;
    int status;
    std::string out_starts;  // standard output begins with this
    std::string err;
  };
  const std::string usage = "Usage: dedup [OPTION]... [FILE]\n";
  const std::string version = "dedup " DEDUP_VERSION "\nCopyright (C) ";
  const std::string try_help = "Try 'dedup --help' for more information.\n";
  const std::vector<option_case> cases = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"-n", "--help"}, 0, usage, ""},
      {{"-nh"}, 0, usage, ""},
      {{"--he"}, 0, usage, ""},
      {{"-w", "2.5", "--help"}, 0, usage, ""},
      {{"--wait", "2.5", "-h", "other.dat"}, 0, usage, ""},
      {{"--version"}, 0, version, ""},
      {{"--vers"}, 0, version, ""},
      {{"-x"}, 64, "", "dedup: invalid option -- 'x'\n" + try_help},
      {{"-nx"}, 64, "", "dedup: invalid option -- 'x'\n" + try_help},
      {{"--frobnicate"}, 64, "", "dedup: unrecognized option '--frobnicate'\n" + try_help},
      {{"--help", "--frob"}, 64, "", "dedup: unrecognized option '--frob'\n" + try_help},
      {{"--waiting"}, 64, "", "dedup: unrecognized option '--waiting'\n" + try_help},
      // A refused word is shown, never written out as it is.
      {{"--x\x1b[2J\ny"}, 64, "", "dedup: unrecognized option '--x\\x1b[2J\\x0ay'\n" + try_help},
      {{"-\x1b"}, 64, "", "dedup: invalid option -- '\\x1b'\n" + try_help},
      {{"--dry-run=yes"},
       64,
       "",
       "dedup: option '--dry-run' doesn't allow an argument\n" + try_help},
      {{"-w"}, 64, "", "dedup: option requires an argument -- 'w'\n" + try_help},
      {{"--wait"}, 64, "", "dedup: option '--wait' requires an argument\n" + try_help},
      {{"-w", "-1"}, 64, "", "dedup: invalid number of seconds: '-1'\n" + try_help},
      {{"--wait=1s"}, 64, "", "dedup: invalid number of seconds: '1s'\n" + try_help},
      {{"-w."}, 64, "", "dedup: invalid number of seconds: '.'\n" + try_help},
      {{"a.dat", "b.dat"}, 64, "", "dedup: extra operand 'b.dat'\n" + try_help},
      // The options end at the list's name.
      {{"a.dat", "-n"}, 64, "", "dedup: extra operand '-n'\n" + try_help},
      {{"--help", "a.dat", "b.dat"}, 64, "", "dedup: extra operand 'b.dat'\n" + try_help},
      {{""}, 64, "", "dedup: the list's name is empty\n" + try_help},
  };
  const std::string image = list_image({{0, {5, 0x00010000u, 0}}, {1, {5, 0, 0}}});
  for (bool with_list : {true, false}) {
    for (const option_case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << testing::PrintToString(c.args) << (with_list ? ", a list" : ", no list"));
      unlink(list.c_str());
      if (with_list) write_file(list, image);
      const list_state before = state_of(list);
      run_options options;
      options.args = c.args;
      run_result r = run_dedup(dir.path(), options);
      EXPECT_EQ(r.exit_status, c.status);
      EXPECT_TRUE(r.out.starts_with(c.out_starts)) << r.out;
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(state_of(list) == before) << "the list was read or written";
      EXPECT_EQ(dir.names(),
                with_list ? std::vector<std::string>{"slist.dat"} : std::vector<std::string>{})
          << "not even a lock file is made";
    }
  }
}

// A quiet run, as from cron: nothing on standard output when it goes well,
// the list tidied all the same; a failure prints its line, and only it.
TEST_F(Dedup, QuietRunPrintsOnlyWhatFailed) {
  const std::string messy = list_image({{0, {5, 0x00010000u, 0}}, {1, {5, 0, 0}}});
  const std::string tidy = list_image({{0, {5, 0, 0}}});
  struct quiet_case {
    const char* name;
    std::vector<std::string> args;
    std::string image;  // "" for no list
    rlim_t file_size_limit;
    int status;
    std::string out;
    std::string after;
    std::string err;  // what goes to standard error all the same
  };
  for (const quiet_case& c : {
           quiet_case{"a list to tidy", {"-q"}, messy, RLIM_INFINITY, 0, "", tidy, ""},
           quiet_case{"no list",
                      {"--quiet"},
                      "",
                      RLIM_INFINITY,
                      0,
                      "",
                      list_image(),
                      "dedup: slist.dat: no list here; a new one was made\n"},
           quiet_case{"a dry run", {"-qn"}, messy, RLIM_INFINITY, 0, "", messy, ""},
           quiet_case{
               "a short list",
               {"-q"},
               messy.substr(0, 100),
               RLIM_INFINITY,
               1,
               "error -1 loading slist.dat.\n",
               messy.substr(0, 100),
               "dedup: slist.dat: 100 bytes, shorter than a list (12000)\n"
               "dedup: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n"},
           quiet_case{"a save that fails",
                      {"-q"},
                      messy,
                      4096,
                      1,
                      "error 32 saving slist.dat.\n",
                      messy,
                      "dedup: slist.dat: File too large; the list is as it was\n"},
       }) {
    SCOPED_TRACE(c.name);
    unlink(list.c_str());
    if (!c.image.empty()) write_file(list, c.image);
    run_options options;
    options.args = c.args;
    options.file_size_limit = c.file_size_limit;
    run_result r = run_dedup(dir.path(), options);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(list), c.after);
  }
}

TEST_F(Dedup, HelpTellsTheOptionsAndTheExitStatuses) {
  run_options options;
  options.args = {"--help"};
  run_result r = run_dedup(dir.path(), options);
  for (const char* text :
       {"-n, --dry-run", "-q, --quiet", "-w, --wait=SECONDS", "flock .slist.dat.lock COMMAND",
        "-h, --help", "--version", "Exit status:", "\n  0 ", "\n  1 ", "\n  2 ", "\n  64 "}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << "the help lacks " << text;
  }
}

// A dry run prints the lines a real run would, and a total that says nothing
// was removed; the list stays as it was, and none is made where there was none.
TEST_F(Dedup, DryRunReportsAndChangesNothing) {
  struct dry_case {
    const char* name;
    bool with_list;
    std::string image;
    int status;
    std::string out;
    std::string err;
  };
  const std::string two = list_image({{5, {9, 0x00010000u, 5}}, {9, {9, 0, 9}}, {700, {9, 1, 7}}});
  const std::vector<dry_case> cases = {
      {"repeated keys", true, two, 0,
       "Duplicate of 5 at 9.\nDuplicate of 5 at 700.\n2 duplicates found; none removed (dry "
       "run).\n",
       ""},
      {"no repeated key", true, list_image({{3, {1, 0x80000000u, 3}}}), 0,
       "0 duplicates found; none removed (dry run).\n", ""},
      {"no list", false, "", 0, "0 duplicates found; none removed (dry run).\n",
       "dedup: slist.dat: no list here; an empty one is read\n"},
      {"a short list", true, two.substr(0, 100), 1, "error -1 loading slist.dat.\n",
       "dedup: slist.dat: 100 bytes, shorter than a list (12000)\n"
       "dedup: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n"},
  };
  for (const char* option : {"-n", "--dry-run"}) {
    for (const dry_case& c : cases) {
      SCOPED_TRACE(testing::Message() << option << ", " << c.name);
      unlink(list.c_str());
      if (c.with_list) write_file(list, c.image);
      const list_state before = state_of(list);
      run_options options;
      options.args = {option};
      run_result r = run_dedup(dir.path(), options);
      EXPECT_EQ(r.exit_status, c.status);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(state_of(list) == before) << "the list was written";
      // Only the lock file is made, as by every run that takes its turn.
      EXPECT_EQ(dir.names(), c.with_list
                                 ? (std::vector<std::string>{".slist.dat.lock", "slist.dat"})
                                 : std::vector<std::string>{".slist.dat.lock"});
    }
  }
  // And the real run then prints the same lines.
  write_file(list, two);
  run_result real = run_dedup(dir.path());
  EXPECT_EQ(real.out, "Duplicate of 5 at 9.\nDuplicate of 5 at 700.\n" + count_line(2));
}

TEST_F(Dedup, MissingListStartsEmptyAndIsCreated) {
  run_result r = run_dedup(dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, count_line(0));
  EXPECT_EQ(r.err, "dedup: slist.dat: no list here; a new one was made\n") << "a typo shows";
  r = run_dedup(dir.path());
  EXPECT_EQ(r.err, "") << "and a list that is there is not remarked upon";
  EXPECT_TRUE(same_image(read_file(list), list_image()));
}

TEST_F(Dedup, ShortListIsRefusedAndLeftAlone) {
  const std::string image = list_image({{0, {5, 0x80000000u, 0}}, {1, {5, 0, 0}}});
  for (size_t size : {size_t{0}, size_t{11}, kFileSize - 1}) {
    SCOPED_TRACE(size);
    run_result r = run_on(image.substr(0, size));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "error -1 loading slist.dat.\n");
    EXPECT_EQ(r.err, "dedup: slist.dat: " + std::to_string(size) +
                         (size == 1 ? " byte" : " bytes") +
                         ", shorter than a list (12000)\n"
                         "dedup: slist.dat: 'slist repair' mends it, keeping the records it holds "
                         "whole\n");
    EXPECT_TRUE(same_image(read_file(list), image.substr(0, size)));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
  }
}

TEST_F(Dedup, LongerListIsCutToTheTable) {
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  run_result r = run_on(image + "trailing bytes");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_image(read_file(list), tidied(image, {1})));
}

TEST_F(Dedup, UnreadableListIsAnErrorNotAnEmptyList) {
  const std::string image = list_image({{0, {5, 0, 0}}});
  write_file(list, image);
  ASSERT_EQ(chmod(list.c_str(), 0), 0);
  give_to_unprivileged_user(dir.path());
  run_options options;
  options.unprivileged = true;
  run_result r = run_dedup(dir.path(), options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "error 32 loading slist.dat.\n");
  EXPECT_EQ(r.err, "dedup: slist.dat: Permission denied\n");
  ASSERT_EQ(chmod(list.c_str(), 0600), 0);
  EXPECT_TRUE(same_image(read_file(list), image));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
}

TEST_F(Dedup, ReadErrorIsReportedAndTheListLeftAlone) {
  if (!strace_usable()) GTEST_SKIP() << "needs strace to inject the read error";
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  run_options options;
  options.inject = {"pread64:error=EIO"};
  options.inject_path = "slist.dat";
  run_result r = run_on(image, options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "error 32 loading slist.dat.\n");
  EXPECT_EQ(r.err, "dedup: slist.dat: Input/output error\n");
  EXPECT_TRUE(same_image(read_file(list), image));
}

// A list its user may not write is left alone, whether or not its directory
// would let a new file be renamed over it.
TEST_F(Dedup, ListThatMayNotBeWrittenIsReportedAndLeftAlone) {
  const std::string image = list_image({{0, {5, 0x00010000u, 0}}, {1, {5, 0, 0}}});
  for (mode_t dir_mode : {0555u, 0755u}) {
    SCOPED_TRACE(testing::Message() << "directory mode " << std::oct << dir_mode);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    write_file(list, image);
    ASSERT_EQ(chmod(list.c_str(), 0444), 0);
    give_to_unprivileged_user(list);
    give_to_unprivileged_user(dir.path());
    ASSERT_EQ(chmod(dir.path().c_str(), dir_mode), 0);
    run_options options;
    options.unprivileged = true;
    run_result r = run_dedup(dir.path(), options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1) + "error -1 saving slist.dat.\n");
    EXPECT_EQ(r.err, "dedup: slist.dat: Permission denied; the list is as it was\n");
    EXPECT_TRUE(same_image(read_file(list), image));
    EXPECT_EQ(dir.names(), dir_mode == 0555
                               ? std::vector<std::string>{"slist.dat"}
                               : (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
    ASSERT_EQ(chmod(list.c_str(), 0644), 0);
  }
}

// Where a new file could not take the list's place as it is, the list is
// rewritten in place: same file, same owner, group and mode.
TEST_F(Dedup, ListTheRenameCannotKeepIsRewrittenInPlace) {
  struct in_place_case {
    const char* name;
    mode_t dir_mode;
    bool dir_is_users;   // the directory belongs to the user who runs dedup
    bool list_is_users;  // and so does the list
    mode_t list_mode;
    gid_t list_group;
    std::vector<gid_t> groups;  // the user's supplementary groups
  };
  const std::vector<in_place_case> cases = {
      {"a directory that refuses new files", 0555, true, true, 0644, kUnprivilegedId, {}},
      // Only root's own list may be renamed over here; the user may write it.
      {"a sticky directory, another user's list", 01777, false, false, 0666, 0, {}},
      {"a directory that cannot be read to be synced", 0311, false, false, 0666, 0, {}},
      // The user may not give a new file root's ownership, nor group 100.
      {"a list shared by a group", 0755, true, false, 0664, 100, {100}},
  };
  const std::string image = list_image({{0, {5, 0x00010000u, 0}}, {1, {5, 0, 0}}});
  for (const in_place_case& c : cases) {
    // Without root, only the user's own directory and list can be set up.
    const bool needs_root = !c.dir_is_users || !c.list_is_users;
    if (needs_root && !running_as_root()) continue;
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    unlink(list.c_str());
    write_file(list, image);
    if (running_as_root()) {
      ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);
      ASSERT_EQ(chown(list.c_str(), c.list_is_users ? kUnprivilegedId : 0, c.list_group), 0);
    }
    ASSERT_EQ(chmod(list.c_str(), c.list_mode), 0);
    if (c.dir_is_users) give_to_unprivileged_user(dir.path());
    ASSERT_EQ(chmod(dir.path().c_str(), c.dir_mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(list.c_str(), &before), 0);
    run_options options;
    options.unprivileged = true;
    options.groups = c.groups;
    run_result r = run_dedup(dir.path(), options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1));
    EXPECT_TRUE(same_image(read_file(list), tidied(image, {1})));
    struct stat after {};
    ASSERT_EQ(stat(list.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // A directory that refuses new files takes no lock file either; the
    // list's own lock is the turn there, and the list keeps its inode.
    EXPECT_EQ(dir.names(), c.dir_mode == 0555
                               ? std::vector<std::string>{"slist.dat"}
                               : (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
  }
}

TEST_F(Dedup, SymbolicLinkToTheListStaysALink) {
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  ASSERT_EQ(mkdir((dir / "lists").c_str(), 0755), 0);
  write_file(dir / "lists/main.dat", image);
  ASSERT_EQ(symlink("lists/main.dat", list.c_str()), 0);
  run_result r = run_dedup(dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_image(read_file(dir / "lists/main.dat"), tidied(image, {1})));
  struct stat st {};
  ASSERT_EQ(lstat(list.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A file size limit makes the write of the new list fail part-way, as a full
// disk would. The signal it raises does not end the run: the write error is
// reported like any other.
TEST_F(Dedup, WriteFailingPartWayKeepsTheOldList) {
  const std::string image = list_image({{0, {5, 0x00010000u, 0}}, {1, {5, 0, 0}}});
  run_options options;
  options.file_size_limit = 4096;
  run_result r = run_on(image, options);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1) + "error 32 saving slist.dat.\n");
  EXPECT_TRUE(same_image(read_file(list), image));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}))
      << "the temporary file is removed";
}

TEST_F(Dedup, SyncOrRenameFailureKeepsTheOldList) {
  if (!strace_usable()) GTEST_SKIP() << "needs strace to inject the failures";
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  struct failure {
    const char* rule;
    const char* reason;
  };
  for (const failure& f :
       {failure{"fsync:error=EIO:when=1", "Input/output error"},
        failure{"renameat,renameat2:error=EIO", "Input/output error"},
        failure{"renameat,renameat2:error=EXDEV", "Invalid cross-device link"}}) {
    SCOPED_TRACE(f.rule);
    run_options options;
    options.inject = {f.rule};
    run_result r = run_on(image, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1) + "error 32 saving slist.dat.\n");
    EXPECT_EQ(r.err, std::string("dedup: slist.dat: ") + f.reason + "; the list is as it was\n");
    EXPECT_TRUE(same_image(read_file(list), image));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
  }
}

// Temporary files of a save in directory `path`: a leading dot, named after
// the list.
std::vector<std::string> temporary_files(const std::string& path) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(path)) {
    if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

// The process is killed in the middle of its save: while writing, before the
// rename, and after it. The list is always whole, old or new, and the whole
// report was out before the save began. Only a kill at the rename itself
// finds the new list under a temporary name, which the next run clears.
TEST_F(Dedup, CrashDuringSaveLeavesTheOldListOrTheNew) {
  if (!strace_usable()) GTEST_SKIP() << "needs strace to kill the run at a chosen call";
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  const std::string tidy = tidied(image, {1});
  struct crash_case {
    const char* name;
    const char* rule;
    const std::string& expected;
    size_t temporary_files;
  };
  const std::vector<crash_case> cases = {
      {"while writing", "write:signal=SIGKILL:when=2", image, 0},  // the report is write 1
      {"before the rename", "renameat,renameat2:signal=SIGKILL", image, 1},
      {"after the rename", "fsync:signal=SIGKILL:when=2", tidy, 0},
  };
  for (const crash_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_options options;
    options.inject = {c.rule};
    run_result r = run_on(image, options);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1));
    EXPECT_TRUE(same_image(read_file(list), c.expected));
    EXPECT_EQ(temporary_files(dir.path()).size(), c.temporary_files);
    run_result again = run_dedup(dir.path());
    EXPECT_EQ(again.exit_status, 0) << "the next run works";
    EXPECT_TRUE(same_image(read_file(list), tidy));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}))
        << "and clears what was left";
  }
}

// An interrupt or a request to terminate that arrives during the save waits
// until the new list is in place, then ends the run as it asked.
TEST_F(Dedup, SignalDuringSaveWaitsForTheNewList) {
  if (!strace_usable()) GTEST_SKIP() << "needs strace to send the signal at a chosen call";
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  struct signal_case {
    const char* rule;
    int signal;
  };
  for (signal_case c : {signal_case{"fsync:signal=SIGINT:when=1", SIGINT},
                        signal_case{"linkat:signal=SIGHUP", SIGHUP},
                        signal_case{"renameat,renameat2:signal=SIGTERM", SIGTERM}}) {
    SCOPED_TRACE(c.rule);
    run_options options;
    options.inject = {c.rule};
    run_result r = run_on(image, options);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1));
    EXPECT_TRUE(same_image(read_file(list), tidied(image, {1})));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
  }
}

// A report longer than the file size limit allows is cut short: that is a
// lost report, not a whole one, though the list is saved. The limit cuts
// one of the report's pieces short, after which the next write is refused,
// or its last write, after which there would be none.
TEST_F(Dedup, ReportCutShortByAFileSizeLimitExitsTwo) {
  std::vector<record_at> records;
  std::string report;
  for (int i = 0; i < kRecords; ++i) records.push_back({i, {7, 0, i}});
  for (int j = 1; j < kRecords; ++j) report += "Duplicate of 0 at " + std::to_string(j) + ".\n";
  report += count_line(999);
  ASSERT_GT(report.size(), 16000u);
  std::vector<int> cleared;
  for (int j = 1; j < kRecords; ++j) cleared.push_back(j);
  const std::string image = list_image(records);
  // Both above the list's 12,000 bytes.
  for (const rlim_t limit : {rlim_t{16000}, rlim_t{report.size() - 1}}) {
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    run_options options;
    options.file_size_limit = limit;
    run_result r = run_on(image, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, report.substr(0, limit));
    EXPECT_EQ(r.err, "dedup: write error: File too large\n");
    EXPECT_TRUE(same_image(read_file(list), tidied(image, cleared)));
  }
}

// Writes `bytes` into the FIFO `path` and keeps it open for writing, with no
// reader left: what a load then reads is exactly those bytes.
class FifoFeeder {
 public:
  FifoFeeder(const std::string& path, const std::string& bytes) {
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    fd_ = open(path.c_str(), O_WRONLY);
    EXPECT_GE(reader, 0);
    EXPECT_GE(fd_, 0);
    feed(bytes);
    close(reader);
  }
  ~FifoFeeder() { close(fd_); }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

  void feed(const std::string& bytes) {
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_ = -1;
};

// No open waits for the other end of a FIFO: with no writer the list reads
// as a short file, and with no reader it cannot be opened to be saved.
TEST_F(Dedup, FifoWithNothingBehindItEndsTheRunAtOnce) {
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  run_options options;
  options.timeout_seconds = 5;
  run_result no_writer = run_dedup(dir.path(), options);
  EXPECT_EQ(no_writer.signal, 0) << "ended by the time limit";
  EXPECT_EQ(no_writer.exit_status, 1);
  EXPECT_EQ(no_writer.out, "error -1 loading slist.dat.\n");

  FifoFeeder feeder(list, image);
  run_result no_reader = run_dedup(dir.path(), options);
  EXPECT_EQ(no_reader.signal, 0) << "ended by the time limit";
  EXPECT_EQ(no_reader.exit_status, 1);
  EXPECT_EQ(no_reader.out,
            "Duplicate of 0 at 1.\n" + count_line(1) + "error -1 saving slist.dat.\n");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
}

// Between the load and the save, someone else puts another file where the
// list was: a link to a file of root's, or a new list of their own. A FIFO
// that the test feeds holds the run at the last byte of its load while that
// happens. The save must replace neither.
TEST_F(Dedup, FileSwappedInBetweenLoadAndSaveIsNotReplaced) {
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  const std::string other = list_image({{3, {9, 0x00010000u, 3}}, {4, {9, 0, 4}}});
  ASSERT_EQ(mkdir((dir / "secret").c_str(), 0700), 0);
  const std::string victim = dir / "secret/victim";
  struct swap_case {
    const char* name;
    std::function<void(const std::string& swap)> make;  // makes the file to swap in
    std::string path_of_swapped;                        // where its bytes can be read
  };
  const std::vector<swap_case> cases = {
      {"a link to a file of root's",
       [&](const std::string& swap) { ASSERT_EQ(symlink(victim.c_str(), swap.c_str()), 0); },
       victim},
      {"another writer's new list", [&](const std::string& swap) { write_file(swap, other); },
       list},
  };
  for (const swap_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    write_file(victim, other);
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    unlink(list.c_str());
    ASSERT_EQ(mkfifo(list.c_str(), 0666), 0);
    FifoFeeder feeder(list, image.substr(0, kFileSize - 1));
    c.make(dir / "swap");

    run_result r;
    std::thread run([&] {
      run_options options;
      options.timeout_seconds = 10;
      r = run_dedup(dir.path(), options);
    });
    // Once the run has read all but the last byte, the swap, then that byte.
    int probe = open(list.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    int waiting = -1;
    for (int tries = 0; tries < 1000 && waiting != 0; ++tries) {
      ASSERT_EQ(ioctl(probe, FIONREAD, &waiting), 0);
      if (waiting != 0) usleep(5000);
    }
    close(probe);
    EXPECT_EQ(waiting, 0) << "the run did not read the list";
    ASSERT_EQ(rename((dir / "swap").c_str(), list.c_str()), 0);
    feeder.feed(image.substr(kFileSize - 1));
    run.join();

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1) + "error 32 saving slist.dat.\n");
    EXPECT_EQ(r.err,
              "dedup: slist.dat: changed by another program since it was read; nothing written\n");
    EXPECT_TRUE(same_image(read_file(c.path_of_swapped), other)) << "left as the other made it";
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(temporary_files(dir / "secret"), std::vector<std::string>{});
  }
}

// A report that cannot be written is said on standard error, with the
// system's reason, as the standard tools say it.
TEST_F(Dedup, LostReportStillSavesAndExitsTwo) {
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  struct lost_case {
    output_to output;
    int error;
  };
  for (lost_case c :
       {lost_case{output_to::full_device, ENOSPC}, lost_case{output_to::broken_pipe, EPIPE},
        lost_case{output_to::closed, EBADF}}) {
    SCOPED_TRACE(std::strerror(c.error));
    for (const char* option : {"", "--dry-run"}) {
      SCOPED_TRACE(option);
      run_options options;
      options.output = c.output;
      if (*option != '\0') options.args = {option};
      run_result r = run_on(image, options);
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.err, std::string("dedup: write error: ") + std::strerror(c.error) + "\n");
      const std::string expected = *option == '\0' ? tidied(image, {1}) : image;
      EXPECT_TRUE(same_image(read_file(list), expected))
          << "nothing of the report lands in the list";
    }
  }
}

TEST_F(Dedup, FailedSaveWithLostReportExitsOne) {
  const std::string image = list_image({{0, {5, 0, 0}}});
  run_options options;
  options.output = output_to::full_device;
  options.file_size_limit = 4096;
  run_result r = run_on(image, options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "dedup: slist.dat: File too large; the list is as it was\n"
            "dedup: write error: No space left on device\n");
  EXPECT_TRUE(same_image(read_file(list), image));
}

// Output that is lost where nothing else goes wrong: a failed load's one
// line, which only shows when standard output is closed, and --help and
// --version, each said on standard error.
TEST_F(Dedup, LostOutputOfAFailedLoadOrOfHelpIsSaid) {
  struct lost_case {
    std::vector<std::string> args;
    int status;
  };
  const std::string short_list = "short";
  for (const lost_case& c : {lost_case{{}, 1}, lost_case{{"--help"}, 2},
                             lost_case{{"--version"}, 2}, lost_case{{"-nh"}, 2}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_options options;
    options.output = output_to::full_device;
    options.args = c.args;
    run_result r = run_on(short_list, options);
    EXPECT_EQ(r.exit_status, c.status);
    const std::string said_short =
        c.args.empty()
            ? "dedup: slist.dat: 5 bytes, shorter than a list (12000)\n"
              "dedup: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n"
            : "";
    EXPECT_EQ(r.err, said_short + "dedup: write error: No space left on device\n");
    EXPECT_EQ(read_file(list), short_list);
  }
}

}  // namespace
