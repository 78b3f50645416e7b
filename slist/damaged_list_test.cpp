// Mending a damaged list: slist_replace_damaged after a short load, as
// `slist repair` calls it (the list held, loaded, the missing records made
// free, then replaced), with real files and with faults injected at the
// system call table. The damaged bytes must survive every outcome: in the
// list's place, or kept aside under the name the module gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <slist/slist.h>

#include "slist/sys.h"
#include "testing/list_image.h"
#include "testing/sys_faults.h"
#include "testing/temp_dir.h"

namespace {

bool is_damaged_name(const std::string& name) {
  const std::string prefix = "slist.dat.";
  const std::string suffix = ".damaged";
  return name.size() == prefix.size() + 8 + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

class DamagedList : public ::testing::Test {
 protected:
  void TearDown() override {
    slist_release();
    slist_sys = slist_sys_real;
  }

  // Holds and loads the list as slist repair does; the load's result.
  int hold_and_load() {
    EXPECT_EQ(slist_hold(list.c_str(), SLIST_HOLD_EXCLUSIVE, 0), SLIST_OK);
    return slist_load(list.c_str());
  }

  // The missing records, and the one cut short, made free.
  static void free_the_rest() {
    const long whole = slist_loaded_bytes() / static_cast<long>(kRecordSize);
    for (long i = whole; i < SLIST_SIZE; ++i) slist_table[i] = {};
  }

  // The names in the directory but the list and its lock file.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    for (const std::string& name : dir.names()) {
      if (name != "slist.dat" && name != ".slist.dat.lock") names.push_back(name);
    }
    return names;
  }

  TempDir dir;
  const std::string list = dir / "slist.dat";
};

TEST_F(DamagedList, WholeRecordsAreKeptTheRestFreedAndTheDamagedFileKeptAside) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{6006}, kFileSize - 1}) {
    SCOPED_TRACE(size);
    for (const std::string& name : others()) ASSERT_EQ(unlink((dir / name).c_str()), 0);
    const std::string damaged = every_entry_used().substr(0, size);
    write_file(list, damaged);
    ASSERT_EQ(hold_and_load(), SLIST_LOAD_SHORT);
    EXPECT_EQ(slist_loaded_bytes(), static_cast<long>(size));
    free_the_rest();
    EXPECT_EQ(slist_save(list.c_str()), SLIST_ERROR) << "a plain save still refuses";
    EXPECT_EQ(errno, ECANCELED) << strerror(errno);

    ASSERT_EQ(slist_replace_damaged(list.c_str()), SLIST_OK) << strerror(errno);
    EXPECT_TRUE(same_image(read_file(list), mended(damaged)));
    const std::vector<std::string> aside = others();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(is_damaged_name(aside[0])) << aside[0];
    ASSERT_NE(slist_kept_file(), nullptr);
    EXPECT_EQ(std::string(slist_kept_file()), aside[0]) << "the name the caller prints";
    EXPECT_TRUE(read_file(dir / aside[0]) == damaged) << "kept byte for byte";

    // The mended list is an ordinary one now, in the same turn.
    EXPECT_EQ(slist_load(list.c_str()), SLIST_OK);
    EXPECT_EQ(slist_replace_damaged(list.c_str()), SLIST_ERROR) << "nothing damaged to replace";
    EXPECT_EQ(errno, ECANCELED) << strerror(errno);
    EXPECT_EQ(slist_save(list.c_str()), SLIST_OK);
    slist_release();
  }
}

// Only a list whose last load found it short is replaced this way, and only
// while it still holds what that load read.
TEST_F(DamagedList, AnythingButTheDamagedListAsLoadedIsLeftAlone) {
  const std::string damaged = every_entry_used().substr(0, 6006);
  struct refusal {
    const char* what;
    std::string file;                            // the list before the load
    bool short_load;                             // what the load must find
    void (*meanwhile)(const std::string& path);  // done between the load and the repair
    int error;
  };
  const auto nothing = [](const std::string&) {};
  const refusal cases[] = {
      {"a path that loads", every_entry_used(), false, nothing, ECANCELED},
      {"a byte changed meanwhile", damaged, true,
       [](const std::string& path) {
         std::string bytes = read_file(path);
         bytes[6005] ^= 1;
         write_file(path, bytes);
       },
       ESTALE},
      {"grown meanwhile", damaged, true,
       [](const std::string& path) { write_file(path, read_file(path) + "x"); }, ESTALE},
      {"replaced meanwhile", damaged, true,
       [](const std::string& path) {
         const std::string bytes = read_file(path);
         ASSERT_EQ(unlink(path.c_str()), 0);
         write_file(path, bytes);
       },
       ESTALE},
      {"more than one name", damaged, true,
       [](const std::string& path) { ASSERT_EQ(link(path.c_str(), (path + ".2").c_str()), 0); },
       ENOTSUP},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : others()) ASSERT_EQ(unlink((dir / name).c_str()), 0);
    write_file(list, c.file);
    ASSERT_EQ(hold_and_load(), c.short_load ? SLIST_LOAD_SHORT : SLIST_OK);
    free_the_rest();
    c.meanwhile(list);
    const std::string before = read_file(list);
    const std::vector<std::string> names_before = others();

    errno = 0;
    EXPECT_EQ(slist_replace_damaged(list.c_str()), SLIST_ERROR);
    EXPECT_EQ(errno, c.error) << strerror(errno);
    EXPECT_EQ(slist_save_left(), SLIST_LEFT_AS_IT_WAS);
    EXPECT_EQ(slist_kept_file(), nullptr);
    EXPECT_EQ(read_file(list), before);
    EXPECT_EQ(others(), names_before) << "nothing kept, nothing left behind";
    slist_release();
  }
}

TEST_F(DamagedList, ALoadThatCouldNotReadTheFileIsNoRepair) {
  write_file(list, every_entry_used().substr(0, 6006));
  ASSERT_EQ(slist_hold(list.c_str(), SLIST_HOLD_EXCLUSIVE, 0), SLIST_OK);
  slist_sys.pread = [](int, void*, size_t, off_t) -> ssize_t { return errno = EIO, -1; };
  ASSERT_EQ(slist_load(list.c_str()), SLIST_ERROR);
  slist_sys = slist_sys_real;
  EXPECT_EQ(slist_replace_damaged(list.c_str()), SLIST_ERROR);
  EXPECT_EQ(errno, ECANCELED) << strerror(errno);
  EXPECT_EQ(slist_replace_damaged(nullptr), SLIST_BAD_NAME);
  EXPECT_EQ(errno, EINVAL) << strerror(errno);
}

// Where the file system cannot exchange two names, the damaged list gets its
// second name before the rename takes its first.
TEST_F(DamagedList, WithoutAnExchangeTheDamagedFileIsKeptAllTheSame) {
  const std::string damaged = every_entry_used().substr(0, 6006);
  write_file(list, damaged);
  ASSERT_EQ(hold_and_load(), SLIST_LOAD_SHORT);
  free_the_rest();
  slist_sys.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                           unsigned flags) {
    if ((flags & RENAME_EXCHANGE) != 0) return errno = EINVAL, -1;
    return slist_sys_real.renameat2(from_dir, from, to_dir, to, flags);
  };
  ASSERT_EQ(slist_replace_damaged(list.c_str()), SLIST_OK) << strerror(errno);
  EXPECT_TRUE(same_image(read_file(list), mended(damaged)));
  ASSERT_NE(slist_kept_file(), nullptr);
  EXPECT_TRUE(is_damaged_name(slist_kept_file())) << slist_kept_file();
  EXPECT_TRUE(read_file(dir / slist_kept_file()) == damaged);
  EXPECT_EQ(others().size(), 1u);
}

// Whichever call fails, the damaged bytes are somewhere a person can find
// them: still in the list's place, or under the name the module gives.
TEST_F(DamagedList, AFailureAtAnyCallLosesNeitherList) {
  const std::string damaged = every_entry_used().substr(0, 6006);
  int failure_points = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "call " << n);
    slist_release();
    for (const std::string& name : others()) ASSERT_EQ(unlink((dir / name).c_str()), 0);
    write_file(list, damaged);
    ASSERT_EQ(hold_and_load(), SLIST_LOAD_SHORT);
    free_the_rest();

    SysFaults faults;
    faults.fail_call(n, EIO);
    const int result = slist_replace_damaged(list.c_str());
    const int error = errno;
    if (faults.calls() < n) {
      EXPECT_EQ(result, SLIST_OK) << "no call failed";
      break;
    }
    ++failure_points;
    SCOPED_TRACE(faults.trace()[static_cast<size_t>(n - 1)]);
    const std::string now = read_file(list);
    if (result != SLIST_OK) {
      // A new file that cannot be given the list's attributes would send the
      // save in place, which a repair refuses.
      EXPECT_TRUE(error == EIO || (error == ENOTSUP && now == damaged)) << strerror(error);
      EXPECT_NE(slist_save_left(), SLIST_LEFT_PART_WRITTEN) << "never rewritten in place";
    }
    for (const std::string& name : others()) {
      if (is_damaged_name(name)) {
        EXPECT_TRUE(read_file(dir / name) == damaged) << "a part of a copy";
      }
    }
    if (now == damaged) {
      EXPECT_NE(result, SLIST_OK);
      EXPECT_EQ(slist_save_left(), SLIST_LEFT_AS_IT_WAS);
      continue;
    }
    EXPECT_TRUE(same_image(now, mended(damaged)));
    ASSERT_NE(slist_kept_file(), nullptr) << "the new list is in place: where is the old one?";
    EXPECT_TRUE(read_file(dir / slist_kept_file()) == damaged);
  }
  EXPECT_GT(failure_points, 10);
}

// A repair killed at any of its calls (or a power cut there), and then a
// save as the next run makes it: the damaged bytes are still in the list's
// place or in a copy of their own, never only under the temporary name,
// which that save clears as a killed save's leftover.
// Where the file system has no unnamed files, the copy is made under a
// temporary name first, which a kill may leave for a later save to clear;
// elsewhere a kill leaves nothing but the list and, once named, the copy.
TEST_F(DamagedList, AKillAtAnyCallLeavesTheDamagedBytesWhereTheNextSaveKeepsThem) {
  const std::string damaged = every_entry_used().substr(0, 6006);
  for (const bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "unnamed files" : "no unnamed files");
    int kill_points = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "killed at call " << n);
      for (const std::string& name : others()) ASSERT_EQ(unlink((dir / name).c_str()), 0);
      write_file(list, damaged);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (hold_and_load() != SLIST_LOAD_SHORT) _exit(1);
        free_the_rest();
        SysFaults faults;
        if (!unnamed_files) faults.refuse_unnamed_files();
        faults.die_at_call(n);
        _exit(slist_replace_damaged(list.c_str()) == SLIST_OK ? 0 : 2);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) != kDiedAtCall) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "no call was reached to be killed at";
        break;
      }
      ++kill_points;
      // The next run: a load, and where it loads, a save, which clears what a
      // killed save left.
      ASSERT_EQ(slist_hold(list.c_str(), SLIST_HOLD_EXCLUSIVE, 0), SLIST_OK);
      if (slist_load(list.c_str()) == SLIST_OK) {
        EXPECT_EQ(slist_save(list.c_str()), SLIST_OK);
      }
      slist_release();
      bool found = read_file(list) == damaged;
      for (const std::string& name : others()) {
        if (is_damaged_name(name)) {
          EXPECT_TRUE(read_file(dir / name) == damaged);
          found = true;
        }
      }
      EXPECT_TRUE(found) << "the damaged bytes are gone";
      const std::string now = read_file(list);
      EXPECT_TRUE(now == damaged || same_image(now, mended(damaged))) << "a list half-mended";
      if (unnamed_files) {
        // A killed save's own temporary name the next save clears; a copy
        // under a name of its own would stay.
        for (const std::string& name : others()) {
          EXPECT_TRUE(is_damaged_name(name) || name == ".slist.dat.tmp") << "left behind: " << name;
        }
      }
    }
    EXPECT_GT(kill_points, 10);
  }
}

}  // namespace
