// Runs of dedup that share a list take turns: the real binary started many
// times at once, beside flock(1) and beside other holders of the lock, and
// beside a writer that replaces the list while the runs loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/file_state.h"
#include "testing/list_image.h"
#include "testing/lock_holder.h"
#include "testing/run_dedup.h"
#include "testing/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::string count_line(int n) { return std::to_string(n) + " duplicates found and removed.\n"; }

// A list with three removals to make, and what every run leaves of it.
const std::string kMessy = list_image(
    {{0, {7, 0x00010001u, 1}}, {3, {7, 0, 2}}, {4, {9, 0, 3}}, {8, {9, 0, 4}}, {9, {7, 0, 5}}});
const std::string kTidy = list_image({{0, {7, 0x1u, 1}}, {4, {9, 0, 3}}});
const std::string kMessyReport =
    "Duplicate of 0 at 3.\nDuplicate of 0 at 9.\nDuplicate of 4 at 8.\n" + count_line(3);

// Runs dedup `count` times at once in `dir`: all are started, then all
// waited for.
std::vector<run_result> runs_at_once(const std::string& dir, int count) {
  std::vector<std::unique_ptr<started_run>> started;
  for (int i = 0; i < count; ++i) started.push_back(start_dedup(dir));
  std::vector<run_result> results;
  for (auto& run : started) results.push_back(finish_dedup(*run));
  return results;
}

class TakingTurns : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string list = dir / "slist.dat";
};

// Each run loads what the run before it saved: the first removes the
// duplicates, the others find none, and none fails or leaves a file behind.
TEST_F(TakingTurns, TwentyRunsAtOnceAllSucceedAndOneRemovesTheDuplicates) {
  for (bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "behind a symbolic link" : "a plain list");
    const std::string real = through_link ? dir / "data/list.dat" : list;
    if (through_link) {
      unlink(list.c_str());
      ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
      ASSERT_EQ(symlink("data/list.dat", list.c_str()), 0);
    }
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      write_file(real, kMessy);
      int removing = 0;
      for (const run_result& r : runs_at_once(dir.path(), 20)) {
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        if (r.out == kMessyReport) {
          ++removing;
        } else {
          EXPECT_EQ(r.out, count_line(0));
        }
      }
      EXPECT_EQ(removing, 1) << "exactly one run found the duplicates";
      EXPECT_TRUE(same_image(read_file(real), kTidy));
      if (through_link) {
        // The lock file is beside the file the link leads to; the plain
        // list's rounds before left theirs.
        EXPECT_EQ(names_in(dir / "data"), (std::vector<std::string>{".list.dat.lock", "list.dat"}));
        EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "data", "slist.dat"}));
      } else {
        EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
      }
    }
  }
}

const char* flock_command() {
  for (const char* path : {"/usr/bin/flock", "/bin/flock"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// A script that holds the list with flock(1): dedup waits for it to finish,
// then tidies the list.
TEST_F(TakingTurns, RunWaitsForAScriptHoldingTheListWithFlock) {
  const char* flock_path = flock_command();
  if (flock_path == nullptr) GTEST_SKIP() << "needs flock(1), from util-linux";
  write_file(list, kMessy);
  pid_t script = fork();
  if (script == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl(flock_path, "flock", "slist.dat", "sleep", "2", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(script, 0);
  // Once the script holds the list, the run starts.
  int probe = open(list.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  bool held = false;
  for (int tries = 0; tries < 1000 && !held; ++tries) {
    held = flock(probe, LOCK_EX | LOCK_NB) != 0;
    if (!held) {
      flock(probe, LOCK_UN);
      usleep(2000);
    }
  }
  close(probe);
  ASSERT_TRUE(held) << "the script never took the lock";
  const auto start = clock_type::now();
  run_result r = run_dedup(dir.path());
  const double waited = seconds_since(start);
  int status = 0;
  ASSERT_EQ(waitpid(script, &status, 0), script);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(waited, 1.0) << "the run did not wait for the script";
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kMessyReport);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(same_image(read_file(list), kTidy));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
}

// A holder that puts a new list in place before it lets go: the run tidies
// the new list, not the one it found when it started.
TEST_F(TakingTurns, ListReplacedByTheHolderIsTheOneTidied) {
  write_file(list, list_image({{0, {1, 0, 0}}, {1, {1, 0, 0}}}));
  LockHolder holder(list, LOCK_EX);
  auto run = start_dedup(dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  write_file(dir / "next", kMessy);
  ASSERT_EQ(rename((dir / "next").c_str(), list.c_str()), 0);
  holder.release();
  run_result r = finish_dedup(*run);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kMessyReport);
  EXPECT_TRUE(same_image(read_file(list), kTidy));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
}

// A holder that never lets go: the run gives up after the wait, as a failed
// load, says why on standard error, and changes nothing.
TEST_F(TakingTurns, HolderThatNeverLetsGoEndsTheWait) {
  write_file(list, kMessy);
  const file_state before = state_of(list);
  LockHolder holder(list, LOCK_EX);
  struct wait_case {
    std::vector<std::string> args;
    double at_least;  // seconds
    double at_most;
    const char* said;
  };
  const std::vector<wait_case> cases = {
      {{"--wait=1"}, 0.95, 5, "gave up after 1 second"},
      {{"-w", "0.5"}, 0.45, 5, "gave up after 0.5 seconds"},
      {{"-w0"}, 0, 1, "gave up at once"},
      {{"--wait=0.0001"}, 0, 1, "gave up after 0.001 seconds"},  // rounded up, never to 0
      {{"--wait", "0"}, 0, 1, "gave up at once"},
      {{}, 9.9, 15, "gave up after 10 seconds"},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_options options;
    options.args = c.args;
    const auto start = clock_type::now();
    run_result r = run_dedup(dir.path(), options);
    const double waited = seconds_since(start);
    EXPECT_GE(waited, c.at_least);
    EXPECT_LE(waited, c.at_most);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "error 32 loading slist.dat.\n");
    EXPECT_EQ(r.err, std::string("dedup: slist.dat: held by another process; ") + c.said + "\n");
    expect_untouched(before, list);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
  }
}

// A dry run shares the list with other readers, and waits for a writer.
TEST_F(TakingTurns, DryRunSharesTheListWithReadersOnly) {
  write_file(list, kMessy);
  const file_state before = state_of(list);
  struct share_case {
    int holder;
    std::vector<std::string> args;
    int status;
  };
  for (const share_case& c :
       {share_case{LOCK_SH, {"-n", "-w0"}, 0}, share_case{LOCK_SH, {"-w0"}, 1},
        share_case{LOCK_EX, {"--dry-run", "-w0"}, 1}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    LockHolder holder(list, c.holder);
    run_options options;
    options.args = c.args;
    run_result r = run_dedup(dir.path(), options);
    EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out,
                "Duplicate of 0 at 3.\nDuplicate of 0 at 9.\nDuplicate of 4 at 8.\n"
                "3 duplicates found; none removed (dry run).\n");
    } else {
      EXPECT_EQ(r.out, "error 32 loading slist.dat.\n");
    }
    expect_untouched(before, list);
  }
}

// A writer that replaces the list (as cp and mv would, taking no turn) in
// bursts while runs of dedup go on four at a time beside it: no update of
// the writer's is undone, so that after each burst the list is as the writer
// last left it (tidied), and no run leaves a temporary file. A run that raced the writer fails with
// error 32 and the writer's list stays; a list of the writer's that an undo took out and could not
// put back is kept, and that run said so.
TEST_F(TakingTurns, WriterBesideLoopingRunsLosesNoUpdate) {
  constexpr int kBursts = 10;
  constexpr int kBurst = 30;  // versions a burst
  auto version = [](int k) {
    const uint32_t marker = 100000u + static_cast<uint32_t>(k);
    return list_image({{0, {marker, 0, k}}, {1, {marker, 0, k}}, {2, {5, 0, 0}}, {3, {5, 0, 0}}});
  };
  write_file(list, version(0));
  const std::string fresh = dir / "writer.new";
  int kept_said = 0;
  for (int burst = 0; burst < kBursts; ++burst) {
    SCOPED_TRACE(testing::Message() << "burst " << burst);
    const int last_version = (burst + 1) * kBurst;
    // The writer is a process of its own, making plain calls only.
    pid_t writer = fork();
    if (writer == 0) {
      for (int k = burst * kBurst + 1; k <= last_version; ++k) {
        const std::string bytes = version(k);
        int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            close(fd) != 0 || rename(fresh.c_str(), list.c_str()) != 0) {
          _exit(1);
        }
        if (k % 7 == 0) usleep(500);
      }
      _exit(0);
    }
    ASSERT_GT(writer, 0);
    int writer_status = 0;
    for (bool writing = true; writing;) {
      std::vector<std::unique_ptr<started_run>> loops;
      for (int l = 0; l < 4; ++l) loops.push_back(start_dedup(dir.path()));
      for (auto& run : loops) {
        run_result r = finish_dedup(*run);
        EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 1) << r.out << r.err;
        if (r.exit_status == 1) {
          EXPECT_TRUE(r.out.ends_with("error 32 saving slist.dat.\n")) << r.out;
        }
        if (r.err.find("is kept beside the list as slist.dat.") != std::string::npos) ++kept_said;
      }
      writing = waitpid(writer, &writer_status, WNOHANG) == 0;
    }
    EXPECT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0) << "the writer failed";
    run_result last = run_dedup(dir.path());
    EXPECT_EQ(last.exit_status, 0);
    const record first = read_record(read_file(list), 0);
    EXPECT_EQ(first.key, 100000u + static_cast<uint32_t>(last_version))
        << "the writer's last list is in place";
    EXPECT_EQ(read_record(read_file(list), 1), record{}) << "and tidied";
  }
  int kept = 0;
  for (const std::string& name : dir.names()) {
    if (name == "slist.dat" || name == ".slist.dat.lock") continue;
    ASSERT_TRUE(name.starts_with("slist.dat.") && name.ends_with(".kept")) << name << " was left";
    ++kept;
  }
  EXPECT_EQ(kept, kept_said) << "every kept list was named by its run";
}

// A writer that takes no turn renames its list over the name just before the
// save's exchange, which then takes that list out of the list's place, and
// renames a newer one over it while the exchange is being looked at: the
// undo puts the newer one back in place and keeps the older one beside it,
// under a name of its own that the run gives. strace holds the exchange
// at its start and at its end, each for long enough to rename a list.
TEST_F(TakingTurns, WritersListTakenOutAndReplacedIsKeptAndNamed) {
  if (!strace_usable()) GTEST_SKIP() << "needs strace";
  write_file(list, kMessy);
  const std::string older = list_image({{0, {0x71u, 0, 1}}});
  const std::string newer = list_image({{0, {0x72u, 0, 2}}});
  auto rename_over = [&](const std::string& bytes) {
    write_file(dir / "writer.new", bytes);
    ASSERT_EQ(rename((dir / "writer.new").c_str(), list.c_str()), 0);
  };
  run_options options;
  options.inject = {"renameat2:delay_enter=1500000:delay_exit=1500000:when=1"};
  auto started = start_dedup(dir.path(), options);
  const std::string lock = dir / ".slist.dat.lock";
  const auto give_up = clock_type::now() + std::chrono::seconds(10);
  while (lockable(lock) && clock_type::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // From the lock to the exchange are a few calls; this is far past them,
  // and far from either end of the delays.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  rename_over(older);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  rename_over(newer);
  const run_result r = finish_dedup(*started);

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, kMessyReport + "error 32 saving slist.dat.\n");
  EXPECT_TRUE(same_image(read_file(list), newer)) << "the writer's newer list is in place";
  std::string kept;
  for (const std::string& name : dir.names()) {
    if (name != "slist.dat" && name != ".slist.dat.lock") kept = name;
  }
  ASSERT_TRUE(kept.starts_with("slist.dat.") && kept.ends_with(".kept")) << kept;
  EXPECT_EQ(dir.names().size(), 3u) << "nothing else is left";
  EXPECT_TRUE(same_image(read_file(dir / kept), older)) << "the older one is kept whole";
  EXPECT_EQ(r.err,
            "dedup: slist.dat: changed by another program since it was read; nothing written\n"
            "dedup: slist.dat: another program put its own list in its place during the save; "
            "it could not be put back, and is kept beside the list as " +
                kept + "\n");
}

}  // namespace
