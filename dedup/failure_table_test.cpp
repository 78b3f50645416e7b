// Every way a list can fail to be held, loaded or saved, as a person or a
// script meets it: for dedup and for slist's reading and changing commands,
// the exact lines on standard output and standard error, the status, and
// the list left as it was.
//
// The full and the read-only file system are small tmpfs mounts in a mount
// namespace of this test's own, so that nothing stays mounted whatever
// happens; the list changed during a run is changed while strace holds the
// run just after its load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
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

// Entries 0 and 3 share a key: dedup has one line to report.
const std::string kList = list_image({{0, {7, 0, 1}}, {3, {7, 0, 2}}, {5, {9, 0, 3}}});
const std::string kReport = "Duplicate of 0 at 3.\n1 duplicates found and removed.\n";
// What another program puts in the list's place during a run.
const std::string kOthers = list_image({{1, {0x77u, 0, 7}}});

enum class needs { nothing, root, strace };

// What a row needs before it can run, and why it could not, or "".
std::string missing(needs what) {
  if (what == needs::root && !running_as_root()) return "needs root";
  if (what == needs::strace && !strace_usable()) return "needs strace";
  return "";
}

// A mount namespace of this process's own, once: the mounts below are seen
// by this test and the runs it starts, and go with them.
bool own_mount_namespace(std::string* why) {
  static const std::string failed = [] {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private mounts: ") + std::strerror(errno);
    }
    return std::string();
  }();
  *why = failed;
  return failed.empty();
}

// A tmpfs of `size` bytes at `dir`, until this goes away.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& dir, const char* size) : dir_(dir) {
    std::string why;
    if (!own_mount_namespace(&why)) {
      ADD_FAILURE() << why;
      return;
    }
    const std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    EXPECT_TRUE(mounted_) << "mount: " << std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) {
      EXPECT_EQ(umount2(dir_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

  // Fills what is left of it with a file of its own.
  void fill() {
    const int fd = open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'x');
    while (write(fd, page.data(), page.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    // The last page a page-sized write could not take.
    while (write(fd, page.data(), 1) > 0) {
    }
    close(fd);
  }

  void make_read_only() {
    ASSERT_EQ(mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// One run of one program in a row of the table.
struct expected_run {
  std::vector<std::string> args;  // empty: the row is not a failure for this program
  bool slist = false;
  std::string out;
  std::string err;
  int status = 0;
};

// Runs `program`, starting the other program's change (`change`) once the
// run holds the list and strace has held it past its load.
run_result run_changed_meanwhile(const std::string& dir, run_options options,
                                 const std::function<void()>& change) {
  // The load's read through the held list, held back a second on its way
  // out: the run has read the list, and cannot save yet.
  options.inject = {"pread64:delay_exit=1500000:when=1"};
  options.inject_path = "slist.dat";
  auto started = start_dedup(dir, options);
  const std::string lock = dir + "/.slist.dat.lock";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lockable(lock) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // From the lock to the read are a few calls; this is far past them, and
  // far from the end of the delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  change();
  return finish_dedup(*started);
}

struct failure_row {
  const char* name;
  needs what;
  // Makes the failure in the run's directory, the list's name "slist.dat".
  std::function<void(const std::string& dir)> make;
  std::vector<expected_run> runs;
  bool unprivileged = false;
  bool changed_meanwhile = false;
  bool in_small_file_system = false;
  bool full = false;
  bool read_only = false;
};

std::vector<failure_row> failure_table() {
  auto list_in = [](const std::string& dir) { write_file(dir + "/slist.dat", kList); };
  const std::string loading = "error 32 loading slist.dat.\n";
  return {
      {"a directory",
       needs::nothing,
       [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/slist.dat").c_str(), 0755), 0); },
       {{{}, false, loading, "dedup: slist.dat: Is a directory\n", 1},
        {{"show"}, true, "", "slist: slist.dat: Is a directory\nslist: " + loading, 2},
        {{"alloc", "7"}, true, "", "slist: slist.dat: Is a directory\nslist: " + loading, 2}}},
      {"no permission to read it",
       needs::root,
       [](const std::string& dir) {
         write_file(dir + "/slist.dat", kList);
         ASSERT_EQ(chmod((dir + "/slist.dat").c_str(), 0), 0);
         ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
       },
       {{{}, false, loading, "dedup: slist.dat: Permission denied\n", 1},
        {{"show"}, true, "", "slist: slist.dat: Permission denied\nslist: " + loading, 2},
        {{"alloc", "7"}, true, "", "slist: slist.dat: Permission denied\nslist: " + loading, 2}},
       true},
      {"no permission to its lock file",
       needs::root,
       [](const std::string& dir) {
         write_file(dir + "/slist.dat", kList);
         ASSERT_EQ(chmod((dir + "/slist.dat").c_str(), 0666), 0);
         write_file(dir + "/.slist.dat.lock", "");
         ASSERT_EQ(chmod((dir + "/.slist.dat.lock").c_str(), 0600), 0);
         ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
       },
       {{{},
         false,
         loading,
         "dedup: slist.dat: Permission denied to its lock file, beside the list\n",
         1},
        {{"show"},
         true,
         "",
         "slist: slist.dat: Permission denied to its lock file, beside the list\nslist: " + loading,
         2},
        {{"alloc", "7"},
         true,
         "",
         "slist: slist.dat: Permission denied to its lock file, beside the list\nslist: " + loading,
         2}},
       true},
      {"a FIFO with no writer",
       needs::nothing,
       [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/slist.dat").c_str(), 0644), 0); },
       {{{},
         false,
         "error -1 loading slist.dat.\n",
         "dedup: slist.dat: 0 bytes, shorter than a list (12000)\n"
         "dedup: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n",
         1},
        {{"check"},
         true,
         "",
         "slist: slist.dat: 0 bytes, shorter than a list (12000)\n"
         "slist: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n"
         "slist: error -1 loading slist.dat.\n",
         2},
        {{"set", "1", "--key=5"},
         true,
         "",
         "slist: slist.dat: 0 bytes, shorter than a list (12000)\n"
         "slist: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n"
         "slist: error -1 loading slist.dat.\n",
         2}}},
      {"a short file",
       needs::nothing,
       [](const std::string& dir) { write_file(dir + "/slist.dat", kList.substr(0, 6000)); },
       {{{},
         false,
         "error -1 loading slist.dat.\n",
         "dedup: slist.dat: 6000 bytes, shorter than a list (12000)\n"
         "dedup: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n",
         1},
        {{"find", "7"},
         true,
         "",
         "slist: slist.dat: 6000 bytes, shorter than a list (12000)\n"
         "slist: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n"
         "slist: error -1 loading slist.dat.\n",
         2},
        {{"clear", "3"},
         true,
         "",
         "slist: slist.dat: 6000 bytes, shorter than a list (12000)\n"
         "slist: slist.dat: 'slist repair' mends it, keeping the records it holds whole\n"
         "slist: error -1 loading slist.dat.\n",
         2}}},
      {"changed by another program during the run",
       needs::strace,
       list_in,
       {{{},
         false,
         kReport + "error 32 saving slist.dat.\n",
         "dedup: slist.dat: changed by another program since it was read; nothing written\n",
         1},
        {{"alloc", "8"},
         true,
         "",
         "slist: slist.dat: changed by another program since it was read; nothing written\n"
         "slist: error 32 saving slist.dat.\n",
         2}},
       false,
       true},
      {"held by another program past --wait",
       needs::nothing,
       list_in,
       {{{"--wait=0.2"},
         false,
         loading,
         "dedup: slist.dat: held by another process; gave up after 0.2 seconds\n",
         1},
        {{"oldest", "--wait=0.2"},
         true,
         "",
         "slist: slist.dat: held by another process; gave up after 0.2 seconds\nslist: " + loading,
         2},
        {{"alloc", "7", "--wait=0"},
         true,
         "",
         "slist: slist.dat: held by another process; gave up at once\nslist: " + loading,
         2}}},
      {"a full disk",
       needs::root,
       list_in,
       {{{},
         false,
         kReport + "error 32 saving slist.dat.\n",
         "dedup: slist.dat: No space left on device; the list is as it was\n",
         1},
        {{"alloc", "8"},
         true,
         "",
         "slist: slist.dat: No space left on device; the list is as it was\n"
         "slist: error 32 saving slist.dat.\n",
         2}},
       false,
       false,
       true,
       true},
      {"a read-only file system",
       needs::root,
       list_in,
       {{{},
         false,
         kReport + "error -1 saving slist.dat.\n",
         "dedup: slist.dat: Read-only file system; the list is as it was\n",
         1},
        {{"set", "3", "--flags=1"},
         true,
         "",
         "slist: slist.dat: Read-only file system; the list is as it was\n"
         "slist: error -1 saving slist.dat.\n",
         2}},
       false,
       false,
       true,
       false,
       true},
  };
}

// What the list's directory holds, a regular list's bytes and identity
// included, to tell that a run left it as it was.
struct directory_state {
  std::vector<std::string> names;
  bool regular_list = false;
  file_state list;
};

directory_state state_of_directory(const TempDir& dir) {
  directory_state s;
  s.names = dir.names();
  struct stat st {};
  s.regular_list = lstat((dir / "slist.dat").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (s.regular_list) s.list = state_of(dir / "slist.dat");
  return s;
}

TEST(FailureTable, EachFailureSaysWhyAndLeavesTheListAlone) {
  std::vector<std::string> not_run;
  for (const failure_row& row : failure_table()) {
    const std::string why_not = missing(row.what);
    if (!why_not.empty()) {
      not_run.push_back(std::string(row.name) + " (" + why_not + ")");
      continue;
    }
    for (const expected_run& expected : row.runs) {
      SCOPED_TRACE(testing::Message() << row.name << ": " << (expected.slist ? "slist " : "dedup ")
                                      << testing::PrintToString(expected.args));
      TempDir dir;
      std::unique_ptr<SmallFileSystem> fs;
      if (row.in_small_file_system) {
        fs = std::make_unique<SmallFileSystem>(dir.path(), "64k");
        if (!fs->mounted()) continue;
      }
      row.make(dir.path());
      // Every run takes its turn on the lock file; one made before the
      // failure keeps the rows about the list itself.
      write_file(dir / ".slist.dat.lock", "");
      if (row.full) fs->fill();
      if (row.read_only) fs->make_read_only();
      std::unique_ptr<LockHolder> holder;
      if (std::string(row.name).starts_with("held")) {
        holder = std::make_unique<LockHolder>(dir / ".slist.dat.lock", LOCK_EX);
      }
      const directory_state before = state_of_directory(dir);

      run_options options;
      options.slist = expected.slist;
      options.args = expected.args;
      options.unprivileged = row.unprivileged;
      run_result r;
      if (row.changed_meanwhile) {
        r = run_changed_meanwhile(dir.path(), options, [&] {
          write_file(dir / "others.tmp", kOthers);
          ASSERT_EQ(rename((dir / "others.tmp").c_str(), (dir / "slist.dat").c_str()), 0);
        });
      } else {
        r = run_dedup(dir.path(), options);
      }
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.out, expected.out);
      EXPECT_EQ(r.err, expected.err);
      EXPECT_EQ(r.exit_status, expected.status);
      if (row.changed_meanwhile) {
        EXPECT_TRUE(same_image(read_file(dir / "slist.dat"), kOthers)) << "the other's list stays";
        EXPECT_EQ(dir.names(), before.names) << "no temporary file is left";
        continue;
      }
      const directory_state after = state_of_directory(dir);
      EXPECT_EQ(after.names, before.names) << "nothing is made, and nothing is left";
      EXPECT_EQ(after.regular_list, before.regular_list);
      if (before.regular_list) expect_untouched(before.list, dir / "slist.dat");
    }
  }
  if (!not_run.empty()) GTEST_SKIP() << "rows not run: " << testing::PrintToString(not_run);
}

}  // namespace
