// The dedup program end to end: the binary run in a scratch directory on a
// crafted list file, checking its exact output, its exit status and the exact
// bytes of the file afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/list_image.h"
#include "testing/run_dedup.h"
#include "testing/temp_dir.h"

namespace {

// `image` as a run must leave it: the records at `cleared` all zero and bits
// 16 to 31 of every record's flags clear.
std::string tidied(std::string image, const std::vector<int>& cleared) {
  for (int i : cleared) put_record(image, i, {});
  for (int i = 0; i < kRecords; ++i) {
    record r = read_record(image, i);
    r.flags &= 0x0000FFFFu;
    put_record(image, i, r);
  }
  return image;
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
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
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

TEST_F(Dedup, ArgumentsAreIgnored) {
  const std::string image = list_image({{0, {1, 0, 0}}, {1, {1, 0, 0}}});
  run_options options;
  options.args = {"--help", "other.dat", "-n"};
  run_result r = run_on(image, options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
}

TEST_F(Dedup, MissingListStartsEmptyAndIsCreated) {
  run_result r = run_dedup(dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, count_line(0));
  EXPECT_TRUE(same_image(read_file(list), list_image()));
}

TEST_F(Dedup, ShortListIsRefusedAndLeftAlone) {
  const std::string image = list_image({{0, {5, 0x80000000u, 0}}, {1, {5, 0, 0}}});
  for (size_t size : {size_t{0}, size_t{11}, kFileSize - 1}) {
    SCOPED_TRACE(size);
    run_result r = run_on(image.substr(0, size));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "error -1 loading slist.dat.\n");
    EXPECT_TRUE(same_image(read_file(list), image.substr(0, size)));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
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
  ASSERT_EQ(chmod(list.c_str(), 0600), 0);
  EXPECT_TRUE(same_image(read_file(list), image));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
}

TEST_F(Dedup, ReadErrorIsReportedAndTheListLeftAlone) {
  if (!strace_usable()) GTEST_SKIP() << "needs strace to inject the read error";
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  run_options options;
  options.inject = {"read:error=EIO"};
  options.inject_path = "slist.dat";
  run_result r = run_on(image, options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "error 32 loading slist.dat.\n");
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
    EXPECT_TRUE(same_image(read_file(list), image));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
    ASSERT_EQ(chmod(list.c_str(), 0644), 0);
  }
}

TEST_F(Dedup, WritableListInReadOnlyDirectoryIsRewrittenInPlace) {
  const std::string image = list_image({{0, {5, 0x00010000u, 0}}, {1, {5, 0, 0}}});
  write_file(list, image);
  give_to_unprivileged_user(list);
  give_to_unprivileged_user(dir.path());
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(stat(list.c_str(), &before), 0);
  run_options options;
  options.unprivileged = true;
  run_result r = run_dedup(dir.path(), options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1));
  EXPECT_TRUE(same_image(read_file(list), tidied(image, {1})));
  struct stat after {};
  ASSERT_EQ(stat(list.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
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
// disk would.
TEST_F(Dedup, WriteFailingPartWayKeepsTheOldList) {
  const std::string image = list_image({{0, {5, 0x00010000u, 0}}, {1, {5, 0, 0}}});
  run_options options;
  options.file_size_limit = 4096;
  options.ignore_file_size_signal = true;
  run_result r = run_on(image, options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1) + "error 32 saving slist.dat.\n");
  EXPECT_TRUE(same_image(read_file(list), image));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"}) << "the temporary file is removed";
}

TEST_F(Dedup, SyncOrRenameFailureKeepsTheOldList) {
  if (!strace_usable()) GTEST_SKIP() << "needs strace to inject the failures";
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  for (const char* rule : {"fsync:error=EIO:when=1", "rename:error=EIO", "rename:error=EXDEV"}) {
    SCOPED_TRACE(rule);
    run_options options;
    options.inject = {rule};
    run_result r = run_on(image, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Duplicate of 0 at 1.\n" + count_line(1) + "error 32 saving slist.dat.\n");
    EXPECT_TRUE(same_image(read_file(list), image));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
  }
}

// The process is killed in the middle of its save: while writing, before the
// rename, and after it. The list is always whole, old or new.
TEST_F(Dedup, CrashDuringSaveLeavesTheOldListOrTheNew) {
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  const std::string tidy = tidied(image, {1});
  struct crash_case {
    const char* name;
    run_options options;
    int signal;
    const std::string& expected;
  };
  run_options while_writing;
  while_writing.file_size_limit = 4096;  // SIGXFSZ kills it at the limit
  run_options before_rename;
  before_rename.inject = {"rename:signal=SIGKILL"};
  run_options after_rename;
  after_rename.inject = {"fsync:signal=SIGKILL:when=2"};
  std::vector<crash_case> cases = {{"while writing", while_writing, SIGXFSZ, image}};
  if (strace_usable()) {
    cases.push_back({"before the rename", before_rename, SIGKILL, image});
    cases.push_back({"after the rename", after_rename, SIGKILL, tidy});
  }
  for (const crash_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_on(image, c.options);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_TRUE(same_image(read_file(list), c.expected));
    run_result again = run_dedup(dir.path());
    EXPECT_EQ(again.exit_status, 0) << "the next run works";
    EXPECT_TRUE(same_image(read_file(list), tidy));
  }
}

TEST_F(Dedup, LostReportStillSavesAndExitsTwo) {
  const std::string image = list_image({{0, {5, 0, 0}}, {1, {5, 0, 0}}});
  for (output_to output : {output_to::full_device, output_to::broken_pipe, output_to::closed}) {
    SCOPED_TRACE(static_cast<int>(output));
    run_options options;
    options.output = output;
    run_result r = run_on(image, options);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_image(read_file(list), tidied(image, {1})))
        << "nothing of the report lands in the list";
  }
}

TEST_F(Dedup, FailedSaveWithLostReportExitsOne) {
  const std::string image = list_image({{0, {5, 0, 0}}});
  run_options options;
  options.output = output_to::full_device;
  options.file_size_limit = 4096;
  options.ignore_file_size_signal = true;
  run_result r = run_on(image, options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(same_image(read_file(list), image));
}

}  // namespace
