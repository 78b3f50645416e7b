// Faults at every system call of a run. A clean run first counts the calls
// that dedup makes through the module's system call table; then, for each
// call in turn, a run makes it fail (ENOSPC, EIO, and EINTR where the call is
// retried), another is killed at it, and another is sent SIGTERM just before
// it. After each: the output and the exit status are the documented ones, the
// list holds exactly its old bytes or, only once the new file is in place,
// the new ones; a failure the program saw, or a signal, leaves no temporary
// file, nor does a kill where the file system has unnamed temporary files
// (but at the one call that renames it); and the next normal run succeeds
// and leaves nothing but the list.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dedup/run.h"
#include "testing/list_image.h"
#include "testing/sys_faults.h"
#include "testing/temp_dir.h"

namespace {

// The list every scenario starts from, and what a successful run leaves.
const std::string kOld = list_image({{0, {9, 0x00010001u, 100}},
                                     {1, {8, 0x80000000u, 200}},
                                     {2, {9, 0x2u, 300}},
                                     {3, {0, 0x00040004u, 400}},
                                     {999, {8, 0x1u, -5}}});
const std::string kNew = list_image({{0, {9, 0x1u, 100}}, {1, {8, 0, 200}}, {3, {0, 0x4u, 400}}});
const std::string kReport =
    "Duplicate of 0 at 2.\nDuplicate of 1 at 999.\n2 duplicates found and removed.\n";
const std::string kEmptyReport = "0 duplicates found and removed.\n";

enum class fault { none, fail, kill, signal };

struct scenario {
  const char* name;
  bool list_exists;
  bool through_link;            // slist.dat is a symbolic link to data/list.dat
  bool read_only_dir;           // the list's directory refuses new files: rewritten in place
  bool second_name;             // the list has a second hard link: rewritten in place
  bool attribute;               // the list has an extended attribute to copy
  bool unnamed_files;           // the file system offers unnamed temporary files
  bool lock_file_made = false;  // an earlier run made the lock file (the usual case)
};

struct run_outcome {
  int status = -1;  // exit status, or kDiedAtCall
  int signal = 0;   // the signal that ended the run, or 0
  std::string out;
  std::vector<std::string> trace;  // the calls made, for runs that returned
};

class FaultCampaign : public ::testing::TestWithParam<scenario> {
 protected:
  void SetUp() override {
    const scenario& s = GetParam();
    list_dir = s.through_link ? dir / "data" : dir.path();
    list_file = list_dir + (s.through_link ? "/list.dat" : "/slist.dat");
    if (s.through_link) {
      ASSERT_EQ(mkdir(list_dir.c_str(), 0755), 0);
      ASSERT_EQ(symlink("data/list.dat", (dir / "slist.dat").c_str()), 0);
    }
    if (s.read_only_dir) {
      give_to_unprivileged_user(dir.path());
      give_to_unprivileged_user(list_dir);
    }
    reset();
  }

  void TearDown() override { (void)chmod(list_dir.c_str(), 0755); }

  // Puts the list back as the scenario starts and removes any leftovers.
  void reset() {
    const scenario& s = GetParam();
    (void)chmod(list_dir.c_str(), 0755);
    for (const std::string& name : names()) {
      if (name.starts_with(".")) (void)unlink((list_dir + "/" + name).c_str());
    }
    if (s.lock_file_made) write_file(list_dir + "/.slist.dat.lock", "");
    (void)unlink(list_file.c_str());
    (void)unlink((list_dir + "/second.dat").c_str());
    if (s.list_exists) {
      write_file(list_file, kOld);
      give_to_unprivileged_user(list_file);
      if (s.second_name) {
        ASSERT_EQ(link(list_file.c_str(), (list_dir + "/second.dat").c_str()), 0);
      }
      if (s.attribute) {
        ASSERT_EQ(setxattr(list_file.c_str(), "user.origin", "lab", 3, 0), 0);
      }
    }
    struct stat st {};
    old_inode = stat(list_file.c_str(), &st) == 0 ? st.st_ino : 0;
    if (s.read_only_dir) {
      ASSERT_EQ(chmod(list_dir.c_str(), 0555), 0);
    }
  }

  std::vector<std::string> names() const { return names_in(list_dir); }

  // Temporary files of a save: a leading dot, named after the list.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const std::string& name : names()) {
      if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
  }

  ino_t inode() const {
    struct stat st {};
    return stat(list_file.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // One run of dedup in a child process, with the fault at call `n`.
  run_outcome run(fault kind, int n = 0, int error = 0) {
    const std::string out_path = capture / "out";
    const std::string trace_path = capture / "trace";
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      FILE* trace = std::fopen(trace_path.c_str(), "w");
      if (out < 0 || trace == nullptr || dup2(out, 1) < 0 || chdir(dir.path().c_str()) != 0) {
        _exit(127);
      }
      if (GetParam().read_only_dir && geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
           setuid(kUnprivilegedId) != 0)) {
        _exit(127);
      }
      alarm(10);  // a run that hangs ends with SIGALRM, which fails the test
      SysFaults faults;
      if (!GetParam().unnamed_files) faults.refuse_unnamed_files();
      if (kind == fault::fail) faults.fail_call(n, error);
      if (kind == fault::kill) faults.die_at_call(n);
      if (kind == fault::signal) faults.signal_at_call(n, SIGTERM);
      int status = dedup_run();
      for (const std::string& call : faults.trace()) std::fprintf(trace, "%s\n", call.c_str());
      std::fclose(trace);
      _exit(status);
    }
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    run_outcome o;
    if (WIFSIGNALED(wait_status)) {
      o.signal = WTERMSIG(wait_status);
    } else {
      o.status = WEXITSTATUS(wait_status);
    }
    EXPECT_NE(o.status, 127) << "the child could not be set up";
    o.out = read_file(out_path);
    if (o.status != kDiedAtCall && o.signal == 0) {
      std::string calls = read_file(trace_path);
      for (size_t at = 0, end; (end = calls.find('\n', at)) != std::string::npos; at = end + 1) {
        o.trace.push_back(calls.substr(at, end - at));
      }
    }
    return o;
  }

  // The list file's bytes, or "" if there is none.
  std::string list_bytes() const {
    return access(list_file.c_str(), F_OK) == 0 ? read_file(list_file) : std::string();
  }

  // Checks that a normal run now succeeds and leaves the tidied list.
  void expect_next_run_succeeds(bool list_is_new) {
    run_outcome next = run(fault::none);
    EXPECT_EQ(next.status, kExitDone) << "the next normal run";
    EXPECT_EQ(next.out,
              list_is_new ? kEmptyReport : (GetParam().list_exists ? kReport : kEmptyReport));
    EXPECT_TRUE(same_image(list_bytes(), GetParam().list_exists ? kNew : list_image()));
  }

  TempDir dir;
  TempDir capture;
  std::string list_dir;
  std::string list_file;
  ino_t old_inode = 0;
};

// Where in a clean run's calls things happen.
struct call_map {
  std::vector<std::string> calls;
  int load_calls;         // the calls of the hold and the load come first
  int lock_made_at = -1;  // index of the open that creates the lock file
  // The first calls try the lock file beside the name, which the usual list
  // has: its open, and where it is there its look. A failure there sends
  // the run the long way, which looks again.
  int guess_calls = 0;
  int write_at;    // index of the first write of the table, or -1
  int io_at;       // index of the save's first read or write of the list
  int verify_at;   // index of the first look at what the exchange took out, or -1
  int verify_end;  // index of the first call after that look
  int place_at;    // index of the call that puts the new file in place, or -1 (in place)
  int hold_at;     // index of the call that holds off signals, or -1
  int release_at;  // index of the call that lets them through again, or -1

  explicit call_map(std::vector<std::string> trace, bool list_exists) : calls(std::move(trace)) {
    auto find = [&](const char* name, int from) {
      auto it = std::find(calls.begin() + from, calls.end(), name);
      return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
    };
    // Taking the turn and reading the list; without a list, the turn on
    // the lock file and the hold's look that finds no list, which the load
    // then knows.
    load_calls = list_exists ? find("pread", 0) + 1 : find("flock", 0) + 2;
    // The lock file, removed before each run, is made anew: its open that
    // finds none, then the one that creates it.
    guess_calls = calls.size() > 1 && calls[0] == "openat" ? (calls[1] == "fstat" ? 2 : 1) : 0;
    for (int i = 1; i < load_calls && lock_made_at < 0; ++i) {
      if (calls[static_cast<size_t>(i)] == "openat" &&
          calls[static_cast<size_t>(i) - 1] == "openat") {
        lock_made_at = i;
      }
    }
    write_at = find("write", load_calls);
    const int pwrite_at = find("pwrite", load_calls);
    if (write_at < 0 || (pwrite_at >= 0 && pwrite_at < write_at)) write_at = pwrite_at;
    // The save reads the list back before it writes over it in place.
    io_at = find("pread", load_calls);
    if (io_at < 0 || io_at > write_at) io_at = write_at;
    place_at = find("renameat2", load_calls);
    if (place_at < 0 && !list_exists) place_at = find("linkat", load_calls);
    verify_at = at_or_none(place_at + 1, "fstatat");
    verify_end = verify_at + 1;
    while (verify_at >= 0 && at_or_none(verify_end, "pread") >= 0) ++verify_end;
    hold_at = find("sigprocmask", load_calls);
    release_at = hold_at < 0 ? -1 : find("sigprocmask", hold_at + 1);
  }

  // Whether the list holds the new bytes when the process stops before call
  // `i` (0-based) runs, or `i` fails: only a rename or link that went
  // through, or an in-place rewrite whose write went through, puts them there.
  bool new_bytes_before(int i) const {
    if (place_at >= 0) return i > place_at;
    return write_at >= 0 && i > write_at;
  }

  // A signal raised before call `i` ends the run there, unless signals are
  // held then: it ends once they are let through again.
  bool new_bytes_after_signal_at(int i) const {
    if (hold_at >= 0 && i > hold_at && i <= release_at) return new_bytes_before(release_at + 1);
    return new_bytes_before(i);
  }

  // With an unnamed temporary file, whether it has a name when the process
  // dies before call `i`: from its link just before the exchange until the
  // old list, exchanged out, is removed from that name.
  bool named_temporary(int i) const {
    const int link = find_before("linkat", place_at);
    return link >= 0 && i > link && i <= removal_at();
  }

  // The calls after the exchange: looking at what came out and reading it
  // back (a failure undoes the exchange), then removing it (a failure leaves
  // it behind).
  bool verifies(int i) const { return verify_at >= 0 && i >= verify_at && i < verify_end; }
  int removal_at() const { return verify_at >= 0 ? at_or_none(verify_end, "unlinkat") : -1; }

 private:
  int find_before(const char* name, int end) const {
    if (end < 0) return -1;
    auto it = std::find(calls.begin() + load_calls, calls.begin() + end, name);
    return it == calls.begin() + end ? -1 : static_cast<int>(it - calls.begin());
  }
  int at_or_none(int i, const char* name) const {
    bool there = place_at >= 0 && i < static_cast<int>(calls.size()) &&
                 calls[static_cast<size_t>(i)] == name;
    return there ? i : -1;
  }
};

// Calls whose failure the save gets past by rewriting the list in place.
bool falls_back_in_place(const std::string& call) {
  return call == "readlink" || call == "fstatat" || call == "fchown" || call == "fchmod" ||
         call == "flistxattr" || call == "fgetxattr" || call == "fsetxattr";
}

TEST_P(FaultCampaign, EveryCallFailingKilledOrSignalled) {
  const scenario& s = GetParam();
  const std::string new_bytes = s.list_exists ? kNew : list_image();
  const std::string old_bytes = s.list_exists ? kOld : "";
  const std::string report = s.list_exists ? kReport : kEmptyReport;

  run_outcome clean = run(fault::none);
  ASSERT_EQ(clean.status, kExitDone);
  ASSERT_EQ(clean.out, report);
  ASSERT_TRUE(same_image(list_bytes(), new_bytes));
  const call_map map(clean.trace, s.list_exists);
  ASSERT_GE(map.write_at, 0);
  EXPECT_EQ(map.place_at < 0, s.read_only_dir || s.second_name)
      << "in place exactly when the directory refuses or the list has two names";
  EXPECT_EQ(inode() == old_inode, map.place_at < 0);
  if (s.attribute) {
    EXPECT_NE(std::find(map.calls.begin(), map.calls.end(), "fsetxattr"), map.calls.end());
  }
  reset();

  int points = 0;
  const int calls = static_cast<int>(map.calls.size());
  for (int i = 0; i < calls; ++i) {
    const std::string& call = map.calls[static_cast<size_t>(i)];
    const bool in_load = i < map.load_calls;
    for (int error : {ENOSPC, EIO, EINTR}) {
      const bool retried = call == "read" || call == "pread" || call == "write" || call == "pwrite";
      if (error == EINTR && !retried) continue;
      SCOPED_TRACE(testing::Message()
                   << "call " << i + 1 << " (" << call << ") fails with " << std::strerror(error));
      reset();
      run_outcome o = run(fault::fail, i + 1, error);
      ++points;
      // Not knowing what the exchange took out, the save puts it back.
      const bool new_after_failure = map.new_bytes_before(i) && !map.verifies(i);
      // Closing what nothing was written through, holding off signals, a
      // call that is retried, locking the new file or keeping the turn on
      // it, reading the directory's flags (a refusal would show at the
      // rename), and the release's closes of the list, synced before it took
      // its place, and of its lock file may fail unnoticed.
      // A lock file that cannot be made on a full disk leaves the list's
      // own lock as the turn, and one that cannot be given the list's
      // owner, group or permissions keeps those it was made with.
      const bool released = i + 2 >= calls && call == "close";  // the list's, then the turn's
      const bool turn_without_lock_file = i < map.guess_calls ||
                                          (i == map.lock_made_at && error == ENOSPC) ||
                                          (in_load && (call == "fchown" || call == "fchmod"));
      const bool harmless = call == kCloseUnwritten || call == "sigprocmask" || error == EINTR ||
                            released || turn_without_lock_file ||
                            (!in_load && (call == "flock" || call == "dup" || call == "get_flags"));
      if (harmless) {
        EXPECT_EQ(o.status, kExitDone);
        EXPECT_EQ(o.out, report);
        EXPECT_TRUE(same_image(list_bytes(), new_bytes));
      } else if (in_load) {
        EXPECT_EQ(o.status, kExitListUnchanged);
        EXPECT_EQ(o.out, "error 32 loading slist.dat.\n");
        EXPECT_TRUE(same_image(list_bytes(), old_bytes));
      } else if (o.status == kExitDone) {
        EXPECT_TRUE(falls_back_in_place(call) && map.place_at >= 0 && s.list_exists)
            << "a failure reported as success";
        EXPECT_EQ(o.out, report);
        EXPECT_TRUE(same_image(list_bytes(), new_bytes));
        EXPECT_EQ(inode(), old_inode) << "rewritten in place, not replaced";
      } else {
        // -1 only while the file could not be opened for writing; 32 once
        // it is read back or written.
        const int code = i < map.io_at ? -1 : 32;
        EXPECT_EQ(o.status, kExitListUnchanged);
        EXPECT_EQ(o.out, report + "error " + std::to_string(code) + " saving slist.dat.\n");
        EXPECT_TRUE(same_image(list_bytes(), new_after_failure ? new_bytes : old_bytes));
      }
      if (i == map.removal_at()) {
        // The old list, exchanged out, could not be removed: it stays under
        // the temporary name, and the save says it failed.
        ASSERT_EQ(leftovers().size(), 1u);
        EXPECT_TRUE(same_image(read_file(list_dir + "/" + leftovers()[0]), old_bytes));
      } else {
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "no temporary file is left";
      }
      const bool now_new = harmless || (!in_load && (o.status == kExitDone || new_after_failure));
      expect_next_run_succeeds(now_new);
      EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the next run removes what was left";
    }

    {
      SCOPED_TRACE(testing::Message() << "killed at call " << i + 1 << " (" << call << ")");
      reset();
      run_outcome killed = run(fault::kill, i + 1);
      ++points;
      EXPECT_EQ(killed.status, kDiedAtCall);
      EXPECT_EQ(killed.out, in_load ? "" : report) << "the report is out before the save starts";
      const bool replaced = map.new_bytes_before(i);
      EXPECT_TRUE(same_image(list_bytes(), replaced ? new_bytes : old_bytes));
      std::string own_name = ".";
      own_name.append(s.through_link ? "list.dat" : "slist.dat").append(".tmp");
      std::vector<std::string> left = leftovers();
      if (s.unnamed_files) {
        EXPECT_EQ(left.size(), map.named_temporary(i) ? 1u : 0u)
            << "an unnamed temporary file leaves nothing behind";
      }
      for (const std::string& name : left) {
        EXPECT_EQ(name, own_name)
            << "a kill leaves only the list's own temporary name, which the next run clears";
        if (s.unnamed_files) {
          EXPECT_TRUE(
              same_image(read_file(list_dir + "/" + name), replaced ? old_bytes : new_bytes));
        }
      }
      expect_next_run_succeeds(replaced);
      EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the next run removes what was left";
    }

    SCOPED_TRACE(testing::Message() << "SIGTERM at call " << i + 1 << " (" << call << ")");
    reset();
    run_outcome signalled = run(fault::signal, i + 1);
    ++points;
    EXPECT_EQ(signalled.signal, SIGTERM);
    EXPECT_EQ(signalled.out, in_load ? "" : report);
    const bool replaced = map.new_bytes_after_signal_at(i);
    EXPECT_TRUE(same_image(list_bytes(), replaced ? new_bytes : old_bytes));
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "a signal waits for the temporary file";
    expect_next_run_succeeds(replaced);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  std::printf("%s: %d calls in a run, %d fault points tried\n", s.name, calls, points);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FaultCampaign,
    ::testing::Values(scenario{"existing list", true, false, false, false, false, true},
                      scenario{"no list yet", false, false, false, false, false, true},
                      scenario{"list behind a link", true, true, false, false, false, true},
                      scenario{"read-only directory", true, false, true, false, false, true},
                      scenario{"list with two names", true, false, false, true, false, true},
                      scenario{"list with an attribute", true, false, false, false, true, true},
                      scenario{"no unnamed files", true, false, false, false, false, false},
                      scenario{"no unnamed files, no list", false, false, false, false, false,
                               false},
                      scenario{"existing list, its lock file made", true, false, false, false,
                               false, true, true}),
    [](const ::testing::TestParamInfo<scenario>& param) {
      std::string name = param.param.name;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

}  // namespace
