// The list's turn shared with scripts and other programs: the lock file
// that outlives every save, flock(1) scripts on it, runs started within
// their caller's turn, `slist hold`, and the first list made through a link
// to nothing yet. The real binaries run from shell scripts, beside each
// other, as users run them.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/list_image.h"
#include "testing/lock_holder.h"
#include "testing/run_dedup.h"
#include "testing/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

const std::string kMessy = list_image({{0, {7, 0x00010001u, 1}}, {3, {7, 0, 2}}, {4, {9, 0, 3}}});

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Waits up to ten seconds for `done`.
template <typename Condition>
bool eventually(Condition done) {
  const auto start = clock_type::now();
  while (!done()) {
    if (seconds_since(start) > 10) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The keys of the list's used entries.
std::multiset<uint32_t> keys_in(const std::string& image) {
  std::multiset<uint32_t> keys;
  for (int i = 0; i < kRecords; ++i) {
    if (uint32_t key = read_record(image, i).key; key != 0) keys.insert(key);
  }
  return keys;
}

// The numbers a script wrote to `path`, one a line.
std::vector<uint32_t> numbers_in(const std::string& path) {
  std::vector<uint32_t> numbers;
  std::istringstream text(exists(path) ? read_file(path) : "");
  for (uint32_t n = 0; text >> n;) numbers.push_back(n);
  return numbers;
}

class SharedTurn : public ::testing::Test {
 protected:
  // `slist` and `dedup` on the scripts' PATH, run as the tests run them.
  void SetUp() override {
    for (bool slist : {true, false}) {
      const std::string path = tools / (slist ? "slist" : "dedup");
      write_file(path, "#!/bin/sh\nexec " + program_in_script(slist) + " \"$@\"\n");
      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    ASSERT_EQ(access("/usr/bin/flock", X_OK), 0) << "needs flock(1), from util-linux";
  }

  run_options script(const std::string& body) const {
    run_options options;
    options.command = {"/bin/sh", "-c", "PATH='" + tools.path() + "':\"$PATH\"\n" + body};
    return options;
  }
  std::unique_ptr<started_run> start(const std::string& body) const {
    return start_dedup(dir.path(), script(body));
  }
  run_result run(const std::string& body) const { return run_dedup(dir.path(), script(body)); }
  run_result slist(std::vector<std::string> args) const {
    run_options options;
    options.slist = true;
    options.args = std::move(args);
    return run_dedup(dir.path(), options);
  }

  TempDir dir;
  TempDir tools;
  const std::string list = dir / "slist.dat";
  const std::string lock = dir / ".slist.dat.lock";
};

// A script that had to wait for a run that saved, and so replaced the list
// file, holds the list once its turn comes: every other run is kept out
// until the script ends, and no change lands during its turn.
TEST_F(SharedTurn, FlockScriptThatWaitedForASaveKeepsEveryOtherRunOut) {
  write_file(list, kMessy);
  auto saver = start("slist hold -- sh -c 'sleep 0.4; slist alloc 100; dedup'");
  ASSERT_TRUE(eventually([&] { return exists(lock) && !lockable(lock); }));
  auto edit = start("flock .slist.dat.lock sh -c ': > started; sleep 1; : > finished'");
  ASSERT_TRUE(eventually([&] { return exists(dir / "started"); }));
  const std::string during = read_file(list);
  const std::string busy = "slist: slist.dat: held by another process; gave up at once\n";
  struct refused_case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const refused_case& c :
       {refused_case{{"-w0", "alloc", "31337"}, busy + "slist: error 32 loading slist.dat.\n"},
        refused_case{{"-w0", "set", "0", "--key=5"}, busy + "slist: error 32 loading slist.dat.\n"},
        refused_case{{"-w0", "show"}, busy + "slist: error 32 loading slist.dat.\n"}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_result r = slist(c.args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, c.err);
  }
  run_options options;
  options.args = {"-w0"};
  run_result tidy = run_dedup(dir.path(), options);
  EXPECT_EQ(tidy.exit_status, 1);
  EXPECT_EQ(tidy.out, "error 32 loading slist.dat.\n");
  EXPECT_FALSE(exists(dir / "finished")) << "the runs above came during the script's turn";
  EXPECT_EQ(read_file(list), during);

  EXPECT_EQ(finish_dedup(*saver).exit_status, 0);
  EXPECT_EQ(finish_dedup(*edit).exit_status, 0);
  const std::multiset<uint32_t> keys = keys_in(read_file(list));
  EXPECT_EQ(keys, (std::multiset<uint32_t>{7, 9, 100})) << "the saver's alloc landed, no other";
}

// The adversary's loop: a script that edits the list under the documented
// lock (copies it out, pauses, and puts a new file in its place, which
// would undo any change made meanwhile) beside four loops of allocs and a
// loop of dedup runs. Every alloc that said it landed is in the list.
TEST_F(SharedTurn, ScriptEditingUnderTheLockBesideLoopingRunsLosesNoConfirmedChange) {
  write_file(list, list_image());
  std::vector<std::unique_ptr<started_run>> loops;
  loops.push_back(
      start("for i in $(seq 40); do flock .slist.dat.lock sh -c "
            "'cp slist.dat edit.tmp && sleep 0.01 && mv edit.tmp slist.dat' || exit 1; done"));
  for (int writer = 1; writer <= 4; ++writer) {
    const std::string n = std::to_string(writer);
    loops.push_back(start("for i in $(seq 50); do k=$((" + n +
                          " * 1000 + i)); slist alloc $k > /dev/null && echo $k >> confirmed." + n +
                          "; done"));
  }
  loops.push_back(start("for i in $(seq 20); do dedup > /dev/null || exit 1; done"));
  for (auto& loop : loops) {
    run_result r = finish_dedup(*loop);
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }
  const std::multiset<uint32_t> keys = keys_in(read_file(list));
  size_t confirmed = 0;
  for (int writer = 1; writer <= 4; ++writer) {
    for (uint32_t key : numbers_in(dir / ("confirmed." + std::to_string(writer)))) {
      ++confirmed;
      EXPECT_EQ(keys.count(key), 1u) << "confirmed alloc of " << key << " was lost";
    }
  }
  EXPECT_EQ(confirmed, 200u) << "every alloc got its turn";
  EXPECT_EQ(keys.size(), confirmed) << "and nothing else is in the list";
}

// A script groups its changes in one turn, through `slist hold` or through
// flock(1) on the lock file: the runs inside work within it at once, and
// no run from outside gets in between them.
TEST_F(SharedTurn, ChangesGroupedUnderHoldOrFlockRunInOneTurn) {
  for (const std::string prefix : {"slist hold --", "flock .slist.dat.lock"}) {
    SCOPED_TRACE(prefix);
    write_file(list, kMessy);
    const auto started = clock_type::now();
    run_result r = run(prefix +
                       " sh -c 'slist set 1 --key=5 && slist set 2 --key=6 --flags=0x3 && "
                       "dedup && slist show'");
    EXPECT_LT(seconds_since(started), 1.0) << "nothing waited for its own caller";
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Duplicate of 0 at 3.\n1 duplicates found and removed.\n"
              "  0          7 0x00000001           1 1970-01-01T00:00:01Z\n"
              "  1          5 0x00000000           0 1970-01-01T00:00:00Z\n"
              "  2          6 0x00000003           0 1970-01-01T00:00:00Z\n"
              "  4          9 0x00000000           3 1970-01-01T00:00:03Z\n");
    EXPECT_EQ(r.err, "");

    // With a pause between two changes: a run from outside that will not
    // wait is refused, and one that waits lands after the group.
    write_file(list, list_image());
    auto group = start(prefix +
                       " sh -c 'slist set 1 --key=5 && : > between && sleep 0.5 && "
                       "slist set 1 --key=6'");
    ASSERT_TRUE(eventually([&] { return exists(dir / "between"); }));
    EXPECT_EQ(slist({"-w0", "alloc", "777"}).exit_status, 2);
    run_result waiting = slist({"alloc", "778"});
    EXPECT_EQ(waiting.exit_status, 0);
    EXPECT_EQ(waiting.out, "0\n") << "after the group, entry 0 is still the lowest free one";
    EXPECT_EQ(finish_dedup(*group).exit_status, 0);
    EXPECT_EQ(keys_in(read_file(list)), (std::multiset<uint32_t>{6, 778}));
    unlink((dir / "between").c_str());
  }
}

// A shared turn lets the runs within it read, and refuses a change with a
// reason rather than let it wait for ever.
TEST_F(SharedTurn, RunsWithinASharedTurnMayOnlyRead) {
  write_file(list, kMessy);
  const std::string refusal =
      "slist.dat: held shared by the command this run was started within; a run in a shared "
      "turn may only read\n";
  for (const std::string prefix : {"slist hold --shared --", "flock -s .slist.dat.lock"}) {
    SCOPED_TRACE(prefix);
    const auto started = clock_type::now();
    run_result r = run(prefix + " sh -c 'slist find 9; dedup --dry-run; dedup; echo $?'");
    EXPECT_LT(seconds_since(started), 1.0);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out,
              "4\nDuplicate of 0 at 3.\n1 duplicates found; none removed (dry run).\n"
              "error 32 loading slist.dat.\n1\n");
    EXPECT_EQ(r.err, "dedup: " + refusal);
    EXPECT_TRUE(same_image(read_file(list), kMessy));
  }
}

// hold's own statuses, and the command's passed on.
TEST_F(SharedTurn, HoldPassesOnTheCommandsStatus) {
  write_file(list, kMessy);
  write_file(dir / "not-runnable", "#!/bin/sh\n");
  struct status_case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string usage = "Try 'slist --help' for more information.\n";
  for (const status_case& c : {
           status_case{{"hold", "--", "true"}, 0, ""},
           status_case{{"hold", "--", "false"}, 1, ""},
           status_case{{"hold", "--", "sh", "-c", "exit 7"}, 7, ""},
           status_case{{"hold", "--shared", "--", "sh", "-c", "kill -TERM $$"}, 128 + 15, ""},
           status_case{
               {"hold", "--", "./not-runnable"}, 126, "slist: ./not-runnable: Permission denied\n"},
           status_case{{"hold", "true"}, 64, "slist: hold needs '--' and then a COMMAND\n" + usage},
           status_case{{"hold", "--"}, 64, "slist: hold needs '--' and then a COMMAND\n" + usage},
           status_case{{"hold", "a.dat", "b.dat", "--", "true"},
                       64,
                       "slist: extra operand 'b.dat'\n" + usage},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_result r = slist(c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(same_image(read_file(list), kMessy));
  }
  // 127, a command not found, is told apart from a hold that could not
  // start through the shell.
  run_result missing = run("slist hold -- ./no-such-command; echo $?");
  EXPECT_EQ(missing.out, "127\n");
  EXPECT_EQ(missing.err, "slist: ./no-such-command: No such file or directory\n");
  // Another list's turn is that list's lock file; a busy list runs nothing.
  run_result other = run("slist hold other.dat -- slist -w0 alloc 5 other.dat");
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_EQ(other.out, "0\n");
  EXPECT_TRUE(exists(dir / ".other.dat.lock"));
  LockHolder holder(lock, LOCK_EX);
  run_result busy = slist({"-w0", "hold", "--", "sh", "-c", ": > ran"});
  EXPECT_EQ(busy.exit_status, 1);
  EXPECT_EQ(busy.err, "slist: slist.dat: held by another process; gave up at once\n");
  EXPECT_FALSE(exists(dir / "ran"));
}

// Runs that create the first list through a symbolic link to nothing yet
// take turns on the lock file beside where the link leads: one creates the
// list, the others load it, and every alloc that said so is in the list.
// Staged with delays at the calls where two creations once crossed, and
// unstaged for sixty rounds.
TEST_F(SharedTurn, FirstListThroughALinkToNothingIsOneRunsAndNoAllocIsLost) {
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real/x.dat", list.c_str()), 0);
  std::vector<std::vector<std::string>> stagings = {{}};
  if (strace_usable()) {
    stagings = {{"openat:delay_enter=100000:when=3"},
                {"ftruncate:delay_enter=100000"},
                {"flock:delay_exit=100000:when=2"},
                {"openat:delay_exit=50000:when=4+"},
                {"newfstatat:delay_enter=50000:when=2"},
                {},
                {},
                {}};
  }
  constexpr int kRuns = 8;
  const int rounds = 60 + (strace_usable() ? 5 : 0);
  for (int round = 0; round < rounds; ++round) {
    const bool staged = round >= 60;
    SCOPED_TRACE(testing::Message() << "round " << round << (staged ? ", staged" : ""));
    unlink((dir / "real/x.dat").c_str());
    std::vector<std::unique_ptr<started_run>> runs;
    for (int k = 0; k < kRuns; ++k) {
      run_options options;
      options.slist = true;
      options.args = {"alloc", std::to_string(round * kRuns + k + 1)};
      if (staged) options.inject = stagings[static_cast<size_t>(k) % stagings.size()];
      runs.push_back(start_dedup(dir.path(), options));
    }
    std::multiset<uint32_t> confirmed;
    for (int k = 0; k < kRuns; ++k) {
      run_result r = finish_dedup(*runs[static_cast<size_t>(k)]);
      EXPECT_EQ(r.exit_status, 0) << r.err;
      if (r.exit_status == 0) confirmed.insert(static_cast<uint32_t>(round * kRuns + k + 1));
    }
    EXPECT_EQ(keys_in(read_file(dir / "real/x.dat")), confirmed);
    ASSERT_EQ(confirmed.size(), static_cast<size_t>(kRuns));
  }
  EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{".x.dat.lock", "x.dat"}));
}

// Runs started at once within one turn take turns among themselves, on the
// list itself, which the turn's holder lets go of: every alloc that said
// it landed is in the list, for a list replaced by each save and for one
// rewritten in place (it has a second name).
TEST_F(SharedTurn, RunsStartedAtOnceWithinATurnTakeTurnsAmongThemselves) {
  for (const bool second_name : {false, true}) {
    for (const std::string prefix : {"slist hold --", "flock .slist.dat.lock"}) {
      SCOPED_TRACE(prefix + (second_name ? ", a list with a second name" : ""));
      unlink((dir / "second.dat").c_str());
      write_file(list, list_image());
      if (second_name) {
        ASSERT_EQ(link(list.c_str(), (dir / "second.dat").c_str()), 0);
      }
      run_result r =
          run(prefix +
              " sh -c 'for i in $(seq 20); do "
              "(slist alloc $((100 + i)) > /dev/null && echo $((100 + i)) >> confirmed) & "
              "done; wait'");
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const std::vector<uint32_t> confirmed = numbers_in(dir / "confirmed");
      EXPECT_EQ(confirmed.size(), 20u);
      EXPECT_EQ(keys_in(read_file(list)),
                std::multiset<uint32_t>(confirmed.begin(), confirmed.end()));
      unlink((dir / "confirmed").c_str());
    }
  }
}

// Who may take the list's turn: whoever may use the list. A lock file made
// by root is the list's owner's; one that a user may not open is refused
// rather than passed over, since the list's own lock alone would not keep
// out the lock file's holders; and where none can be made (a directory the
// user may not write) the list's own lock is the turn, which a command
// cannot be handed.
TEST_F(SharedTurn, TheTurnIsForWhoeverMayUseTheList) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to run as another user";
  write_file(list, kMessy);
  give_to_unprivileged_user(list);
  give_to_unprivileged_user(dir.path());
  run_options as_user;
  as_user.unprivileged = true;
  EXPECT_EQ(run_dedup(dir.path()).exit_status, 0) << "root makes the lock file";
  EXPECT_EQ(run_dedup(dir.path(), as_user).exit_status, 0) << "and the list's owner may use it";

  ASSERT_EQ(chmod(lock.c_str(), 0), 0);
  const std::string before = read_file(list);
  run_result refused = run_dedup(dir.path(), as_user);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "error 32 loading slist.dat.\n");
  EXPECT_EQ(read_file(list), before);
  ASSERT_EQ(unlink(lock.c_str()), 0);

  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  run_options hold = as_user;
  hold.slist = true;
  hold.args = {"hold", "--", "sh", "-c", ": > ran"};
  run_result no_lock_file = run_dedup(dir.path(), hold);
  EXPECT_EQ(no_lock_file.exit_status, 1);
  EXPECT_EQ(no_lock_file.err,
            "slist: slist.dat: no lock file, and none can be made (or the file system has no "
            "locks): its turn cannot be handed to a command\n");
  EXPECT_EQ(run_dedup(dir.path(), as_user).exit_status, 0) << "a run alone takes the list's lock";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  EXPECT_FALSE(exists(dir / "ran"));
  EXPECT_FALSE(exists(lock));
}

// hold's command starts with the signals as they were given to hold:
// ignored where they were, at their default elsewhere. (An emulator's
// programs start a command with only the keyboard's signals as they were
// set, and those are what hold changes while it waits.)
TEST_F(SharedTurn, HoldsCommandGetsTheSignalsAsTheyWere) {
  write_file(list, kMessy);
  const unsigned long long kept =
      programs_run_under_emulator() ? (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1)) : ~0ull;
  const auto ignored = [&](const std::string& line) {
    return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16) & kept;
  };
  for (const std::string traps : {"", "trap '' PIPE INT QUIT; "}) {
    SCOPED_TRACE(traps);
    run_result r = run(traps +
                       "grep ^SigIgn: /proc/self/status; "
                       "slist hold -- grep ^SigIgn: /proc/self/status");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const size_t newline = r.out.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(ignored(r.out.substr(newline + 1)), ignored(r.out.substr(0, newline)));
    if (!traps.empty()) {
      EXPECT_NE(ignored(r.out.substr(newline + 1)), 0u) << "the traps were kept";
    }
  }
}

}  // namespace
