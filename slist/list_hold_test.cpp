// Taking turns on a list: slist_hold against other holders of the flock(2)
// lock (this process's own descriptors, which conflict like another
// process's would), the bounded wait, a list replaced while waiting, lists
// that are never held open, the new file locked before it takes the list's
// place, and the leftovers of killed saves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <slist/slist.h>

#include "slist/sys.h"
#include "testing/list_image.h"
#include "testing/lock_holder.h"
#include "testing/run_dedup.h"
#include "testing/sys_faults.h"
#include "testing/temp_dir.h"

namespace {

const std::string kOld = list_image({{1, {0x11u, 0x1u, 1}}, {2, {0x11u, 0x2u, 2}}});
const std::string kOther = list_image({{5, {0x55u, 0x5u, 5}}});

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

class Hold : public ::testing::Test {
 protected:
  void SetUp() override { write_file(list, kOld); }
  void TearDown() override {
    slist_release();
    slist_sys = slist_sys_real;
  }

  TempDir dir;
  const std::string list = dir / "slist.dat";
  const char* name() const { return list.c_str(); }
};

TEST_F(Hold, ExclusiveWaitsForEveryHolderAndSharedOnlyForExclusiveOnes) {
  struct hold_case {
    const char* name;
    int other;  // how the other holder holds the list
    int mine;
    bool held;
  };
  for (const hold_case& c :
       {hold_case{"exclusive beside shared", LOCK_SH, SLIST_HOLD_EXCLUSIVE, false},
        hold_case{"exclusive beside exclusive", LOCK_EX, SLIST_HOLD_EXCLUSIVE, false},
        hold_case{"shared beside shared", LOCK_SH, SLIST_HOLD_SHARED, true},
        hold_case{"shared beside exclusive", LOCK_EX, SLIST_HOLD_SHARED, false}}) {
    SCOPED_TRACE(c.name);
    LockHolder other(list, c.other);
    errno = 0;
    EXPECT_EQ(slist_hold(name(), c.mine, 0), c.held ? 0 : 32);
    if (!c.held) {
      EXPECT_EQ(errno, EWOULDBLOCK) << "the caller can tell a busy list from an error";
    }
    slist_release();
  }
  EXPECT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0) << "nobody holds it now";
  EXPECT_FALSE(lockable(list)) << "and this process does";
  slist_release();
  EXPECT_TRUE(lockable(list)) << "until it lets go";
}

TEST_F(Hold, WaitEndsWhenTheHolderLetsGoOrTheTimeIsUp) {
  {
    LockHolder other(list, LOCK_EX);
    const auto start = clock_type::now();
    EXPECT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 300), 32);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_GE(seconds_since(start), 0.29);
    EXPECT_LT(seconds_since(start), 3.0);
  }
  LockHolder other(list, LOCK_EX);
  std::thread letting_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.release();
  });
  const auto start = clock_type::now();
  EXPECT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, SLIST_WAIT_FOREVER), 0);
  letting_go.join();
  EXPECT_GE(seconds_since(start), 0.09);
  EXPECT_LT(seconds_since(start), 3.0);
  EXPECT_FALSE(lockable(list));
}

// A holder that replaces the list and then lets go: the waiting process
// ends up holding, and loading, the new list, not the one it first opened.
TEST_F(Hold, ListReplacedWhileWaitingIsTheOneHeld) {
  LockHolder other(list, LOCK_EX);
  std::thread replacing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_file(dir / "next", kOther);
    EXPECT_EQ(rename((dir / "next").c_str(), name()), 0);
    other.release();
  });
  EXPECT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 5000), 0);
  replacing.join();
  EXPECT_FALSE(lockable(list)) << "the new list is the one locked";
  ASSERT_EQ(slist_load(name()), 0);
  EXPECT_EQ(slist_get_key(5), 0x55u);
  EXPECT_EQ(slist_get_key(1), 0u);
}

// The lock is on what the name led to when the hold opened it. Where
// another program, which does not take turns, removes the list just before
// the hold locks it, or moves it away or replaces it (a second name keeping
// the old file) while the hold waits for the holder that then lets go, the
// hold is of what the name leads to once it has the lock, and the load
// finds that.
TEST_F(Hold, ListThatLeftItsNameBeforeTheLockIsNotTheOneHeld) {
  enum class when { at_the_lock, while_waiting };
  struct gone_case {
    const char* name;
    when at;
    void (*change)(const TempDir& dir);
    bool new_list;  // false: the name leads to no list
  };
  static const TempDir* g_dir;
  static void (*g_change)(const TempDir& dir);
  static ino_t g_inode;
  static LockHolder* g_holder;
  g_dir = &dir;
  const gone_case cases[] = {
      {"removed just before the lock", when::at_the_lock,
       [](const TempDir& d) { EXPECT_EQ(unlink((d / "slist.dat").c_str()), 0); }, false},
      {"moved to another name while the hold waits", when::while_waiting,
       [](const TempDir& d) {
         EXPECT_EQ(rename((d / "slist.dat").c_str(), (d / "moved").c_str()), 0);
       },
       false},
      {"replaced while the hold waits, a second name keeping the old list", when::while_waiting,
       [](const TempDir& d) {
         EXPECT_EQ(link((d / "slist.dat").c_str(), (d / "second").c_str()), 0);
         write_file(d / "next", kOther);
         EXPECT_EQ(rename((d / "next").c_str(), (d / "slist.dat").c_str()), 0);
       },
       true},
  };
  for (const gone_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(list, kOld);
    struct stat st {};
    ASSERT_EQ(stat(name(), &st), 0);
    g_inode = st.st_ino;
    g_change = c.change;
    std::unique_ptr<LockHolder> holder;
    if (c.at == when::while_waiting) holder = std::make_unique<LockHolder>(list, LOCK_EX);
    g_holder = holder.get();
    slist_sys.flock = [](int fd, int operation) {
      struct stat locking {};
      if (g_change != nullptr && g_holder == nullptr && slist_sys_real.fstat(fd, &locking) == 0 &&
          locking.st_ino == g_inode) {
        std::exchange(g_change, nullptr)(*g_dir);
      }
      return slist_sys_real.flock(fd, operation);
    };
    slist_sys.sleep = [](const timespec* span) {
      if (g_change != nullptr && g_holder != nullptr) {
        std::exchange(g_change, nullptr)(*g_dir);
        g_holder->release();
      }
      return slist_sys_real.sleep(span);
    };
    ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 5000), 0);
    slist_sys = slist_sys_real;
    EXPECT_TRUE(g_change == nullptr) << "the change was made";
    ASSERT_EQ(slist_load(name()), 0);
    EXPECT_EQ(slist_loaded_bytes(), c.new_list ? static_cast<long>(kFileSize) : -1);
    EXPECT_EQ(slist_get_key(5), c.new_list ? 0x55u : 0u);
    EXPECT_EQ(slist_get_key(1), 0u) << "nothing of the old list";
    slist_release();
    for (const char* left : {"slist.dat", "moved", "second"}) unlink((dir / left).c_str());
  }
}

// Nothing to lock: no list yet, or a pipe, which held open would make this
// process its own reader, so that a save would write to nobody.
TEST_F(Hold, NoListOrAPipeIsHeldAsNothing) {
  ASSERT_EQ(unlink(name()), 0);
  EXPECT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  std::memset(slist_table, 0, sizeof slist_table);  // a new list, saved without a load
  ASSERT_EQ(slist_set_key(3, 0x33u), 0);
  ASSERT_EQ(slist_save(name()), 0);
  EXPECT_FALSE(lockable(list)) << "the list the save created is held";
  ASSERT_EQ(slist_set_key(3, 0), 0);
  ASSERT_EQ(slist_load(name()), 0);
  EXPECT_EQ(slist_get_key(3), 0x33u) << "a load after the save finds the list it created";
  slist_release();
  EXPECT_TRUE(lockable(list));

  ASSERT_EQ(unlink(name()), 0);
  ASSERT_EQ(mkfifo(name(), 0600), 0);
  EXPECT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  int writer = open(name(), O_WRONLY | O_NONBLOCK);
  EXPECT_LT(writer, 0) << "this process must not be the pipe's reader";
  EXPECT_EQ(errno, ENXIO);
  if (writer >= 0) close(writer);
  EXPECT_EQ(slist_save(name()), -1) << "a pipe with no reader cannot be saved to";
}

TEST_F(Hold, NullOrEmptyNameIsRefused) {
  EXPECT_EQ(slist_hold(nullptr, SLIST_HOLD_EXCLUSIVE, 0), -1);
  EXPECT_EQ(slist_hold("", SLIST_HOLD_SHARED, 0), -1);
}

// The next holder's turn begins only when the saver lets go: the new file
// is locked before it takes the list's place, while the old one, taken out,
// is removed, and afterwards.
TEST_F(Hold, NewListIsLockedBeforeItTakesThePlace) {
  static std::string g_list;
  static int g_checked;
  g_list = list;
  g_checked = 0;
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  ASSERT_EQ(slist_load(name()), 0);
  slist_table[2] = {};
  slist_sys.unlinkat = [](int dir_fd, const char* path, int flags) {
    EXPECT_FALSE(lockable(g_list)) << "the new list, in place, is free to take";
    ++g_checked;
    return slist_sys_real.unlinkat(dir_fd, path, flags);
  };
  ASSERT_EQ(slist_save(name()), 0);
  slist_sys = slist_sys_real;
  EXPECT_EQ(g_checked, 1);
  EXPECT_FALSE(lockable(list)) << "the saved list stays held";
  // A second save in the same hold is still this process's turn.
  slist_table[1].flags = 0x3u;
  ASSERT_EQ(slist_save(name()), 0);
  EXPECT_FALSE(lockable(list));
  slist_release();
  EXPECT_TRUE(lockable(list));
  EXPECT_TRUE(same_image(read_file(list), list_image({{1, {0x11u, 0x3u, 1}}})));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".slist.dat.lock", "slist.dat"}));
}

// A hold stays with its list when the caller saves another list, which the
// save replaces: only a save of the held list moves the hold to the new
// file.
TEST_F(Hold, SavingAnotherListLeavesTheHoldWhereItIs) {
  const std::string other = dir / "other.dat";
  write_file(other, kOther);
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  ASSERT_EQ(slist_load(name()), 0);
  ASSERT_EQ(slist_save(other.c_str()), 0);
  EXPECT_FALSE(lockable(list)) << "the held list is still held";
  EXPECT_TRUE(lockable(other)) << "the list saved is not";
}

// A run short of descriptors fails cleanly at whichever open it cannot
// make: the list keeps its old bytes or holds the new ones, and nothing is
// left beside it.
TEST_F(Hold, ShortOfDescriptorsTheListIsOldOrNewAndAlone) {
  int results = 0;
  for (rlim_t spare = 0; spare <= 5; ++spare) {
    SCOPED_TRACE(testing::Message() << spare << " descriptors to spare");
    write_file(list, kOld);
    // Only plain calls in the child: with no descriptor to spare, even the
    // sanitizers' own checks cannot open what they read.
    const char* path = name();
    pid_t pid = fork();
    if (pid == 0) {
      int lowest = open("/", O_RDONLY | O_CLOEXEC);  // the lowest free descriptor
      close(lowest);
      for (int fd = lowest + 1; fd < 1024; ++fd) close(fd);
      rlimit limit{static_cast<rlim_t>(lowest) + spare, static_cast<rlim_t>(lowest) + spare};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(99);
      int held = slist_hold(path, SLIST_HOLD_EXCLUSIVE, 0);
      if (held != 0) _exit(errno == EMFILE ? 10 : 98);
      if (slist_load(path) != 0) _exit(20);
      slist_table[2] = {};
      int saved = slist_save(path);
      _exit(saved == 0 ? 0 : saved == -1 ? 30 : 32);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == 10 || code == 30 || code == 32) << code;
    results |= 1 << (code / 10);
    const std::string now = read_file(list);
    const std::string saved = list_image({{1, {0x11u, 0x1u, 1}}});
    EXPECT_TRUE(same_image(now, code == 0 ? saved : kOld));
    // The lock file, where the hold got as far as making it, and nothing else.
    std::vector<std::string> names = dir.names();
    std::erase(names, ".slist.dat.lock");
    EXPECT_EQ(names, std::vector<std::string>{"slist.dat"});
  }
  EXPECT_TRUE(results & 1) << "with enough descriptors, the save works";
  EXPECT_TRUE(results & 2) << "with none, the hold fails";
}

// With the standard streams closed, what a caller writes to them goes
// nowhere: the hold, and the hold moved to the file a save put in place,
// keep their descriptors above 2, so that none of it lands in the list.
TEST_F(Hold, WritesToClosedStandardStreamsNeverLandInTheList) {
  const char* path = name();
  pid_t pid = fork();
  if (pid == 0) {
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    auto write_to_standard_streams = [] {
      for (int fd = 0; fd <= 2; ++fd) {
        if (write(fd, "caller\n", 7) < 0) continue;  // closed, as it should be
      }
    };
    if (slist_hold(path, SLIST_HOLD_EXCLUSIVE, 0) != 0) _exit(10);
    write_to_standard_streams();
    if (slist_load(path) != 0) _exit(20);
    slist_table[2] = {};
    if (slist_save(path) != 0) _exit(30);
    write_to_standard_streams();
    slist_release();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(same_image(read_file(list), list_image({{1, {0x11u, 0x1u, 1}}})));
}

// What a killed save leaves under the list's own temporary name is removed
// by the next save that needs the name; what a live save uses (it holds the
// directory's lock), and what a save never makes (a directory), is left
// alone.
TEST_F(Hold, NextSaveClearsOnlyWhatAKilledSaveLeft) {
  const std::string own = dir / ".slist.dat.tmp";
  for (bool unnamed_files : {true, false}) {
    for (bool list_exists : {true, false}) {
      SCOPED_TRACE(testing::Message() << (unnamed_files ? "unnamed files" : "named files only")
                                      << (list_exists ? ", a list" : ", no list"));
      SysFaults faults;
      if (!unnamed_files) faults.refuse_unnamed_files();
      auto save_once = [&] {
        unlink(name());
        if (list_exists) write_file(list, kOld);
        ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
        ASSERT_EQ(slist_load(name()), 0);
        ASSERT_EQ(slist_save(name()), 0);
        slist_release();
      };
      // A new list with unnamed files never needs a temporary name.
      const bool needs_name = list_exists || !unnamed_files;

      write_file(own, kOther);
      save_once();
      const std::vector<std::string> cleared = {".slist.dat.lock", "slist.dat"};
      const std::vector<std::string> left = {".slist.dat.lock", ".slist.dat.tmp", "slist.dat"};
      EXPECT_EQ(dir.names(), needs_name ? cleared : left);
      unlink(own.c_str());

      write_file(own, kOther);
      {
        LockHolder live_save(dir.path(), LOCK_EX);  // a save that is using the own name
        save_once();
      }
      EXPECT_EQ(dir.names(),
                (std::vector<std::string>{".slist.dat.lock", ".slist.dat.tmp", "slist.dat"}))
          << "a live save's file stays, and this save used a name of its own";
      EXPECT_TRUE(same_image(read_file(own), kOther));
      unlink(own.c_str());

      ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
      save_once();
      EXPECT_EQ(dir.names(),
                (std::vector<std::string>{".slist.dat.lock", ".slist.dat.tmp", "slist.dat"}));
      rmdir(own.c_str());
    }
  }
}

// A save that gives the list's own temporary name to its new file, or to
// the old one as the exchange takes it out, holds the directory's lock
// alone until the name is gone again: another save, which would take the
// same name, cannot lock it even to share it.
TEST_F(Hold, SaveUsingTheOwnTemporaryNameHoldsTheDirectoryAlone) {
  static std::string g_dir;
  static int g_exchanges;
  g_dir = dir.path();
  for (bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "unnamed files" : "named files only");
    g_exchanges = 0;
    SysFaults faults;
    if (!unnamed_files) faults.refuse_unnamed_files();
    slist_sys.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                             unsigned flags) {
      EXPECT_FALSE(lockable(g_dir, LOCK_SH)) << "as " << from << " and " << to << " change places";
      ++g_exchanges;
      return slist_sys_real.renameat2(from_dir, from, to_dir, to, flags);
    };
    ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
    ASSERT_EQ(slist_load(name()), 0);
    slist_table[2] = {};
    ASSERT_EQ(slist_save(name()), 0);
    slist_release();
    EXPECT_EQ(g_exchanges, 1);
    EXPECT_TRUE(lockable(g_dir)) << "and lets go of it once the save is done";
  }
}

// What another program does to the list while this one holds it (it does
// not take turns) is not undone: a mode changed stays changed in the new
// list, and a list changed in place is not written over, whether it was
// rewritten whole, had one byte changed at the end of any of the pages the
// save reads back, or had bytes added after the table.
TEST_F(Hold, ChangesMadeMeanwhileAreNeitherUndoneNorOverwritten) {
  ASSERT_EQ(chmod(name(), 0644), 0);
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  ASSERT_EQ(slist_load(name()), 0);
  ASSERT_EQ(chmod(name(), 0600), 0);
  ASSERT_EQ(slist_save(name()), 0);
  slist_release();
  struct stat st {};
  ASSERT_EQ(stat(name(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the mode set during the run stays";

  auto byte_changed = [](size_t at) {
    std::string bytes = kOld;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  const std::pair<const char*, std::string> changes[] = {
      {"rewritten whole", kOther},
      {"byte 4095 changed", byte_changed(4095)},
      {"byte 8191 changed", byte_changed(8191)},
      {"byte 11999 changed", byte_changed(11999)},
      {"bytes added after the table", kOld + "added"},
  };
  for (const auto& [change, bytes] : changes) {
    for (bool two_names : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << change << (two_names ? ", rewritten in place" : ", replaced"));
      write_file(list, kOld);
      if (two_names) {
        ASSERT_EQ(link(name(), (dir / "second").c_str()), 0);
      }
      ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
      ASSERT_EQ(slist_load(name()), 0);
      write_file(list, bytes);  // in place: the same file, new bytes, at once
      errno = 0;
      EXPECT_EQ(slist_save(name()), 32);
      EXPECT_EQ(errno, ESTALE) << std::strerror(errno);
      slist_release();
      EXPECT_TRUE(same_image(read_file(list), bytes)) << "the other program's list is kept";
      unlink((dir / "second").c_str());
    }
  }
}

// A list with two names is rewritten in place through the hold's own
// descriptor: a second save in the same hold writes the file from its start
// again, and both names see the last list.
TEST_F(Hold, SecondInPlaceSaveInOneHoldRewritesTheWholeFile) {
  ASSERT_EQ(link(name(), (dir / "second").c_str()), 0);
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  ASSERT_EQ(slist_load(name()), 0);
  ASSERT_EQ(slist_set_key(7, 0x77u), 0);
  ASSERT_EQ(slist_save(name()), 0);
  ASSERT_EQ(slist_set_key(8, 0x88u), 0);
  ASSERT_EQ(slist_save(name()), 0);
  slist_release();
  const std::string last = list_image(
      {{1, {0x11u, 0x1u, 1}}, {2, {0x11u, 0x2u, 2}}, {7, {0x77u, 0, 0}}, {8, {0x88u, 0, 0}}});
  EXPECT_TRUE(same_image(read_file(list), last));
  EXPECT_TRUE(same_image(read_file(dir / "second"), last));
}

// A list that is removed while this process holds it, by its own name or,
// behind a symbolic link, by the link's target's, has no name left to be
// saved under: the save fails (32) and makes nothing anew.
TEST_F(Hold, ListRemovedWhileHeldIsNotSavedNorMadeAgain) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (bool behind_a_link : {false, true}) {
    SCOPED_TRACE(behind_a_link ? "its target removed" : "removed");
    const char* removed = behind_a_link ? "target.dat" : "slist.dat";
    write_file(dir / removed, kOld);
    if (behind_a_link) {
      ASSERT_EQ(symlink("target.dat", "slist.dat"), 0);
    }
    ASSERT_EQ(slist_hold("slist.dat", SLIST_HOLD_EXCLUSIVE, 0), 0);
    ASSERT_EQ(slist_load("slist.dat"), 0);
    ASSERT_EQ(unlink(removed), 0);
    EXPECT_EQ(slist_save("slist.dat"), 32);
    slist_release();
    // Only the lock files stay, of each list the hold was of.
    EXPECT_EQ(dir.names(), behind_a_link ? (std::vector<std::string>{
                                               ".slist.dat.lock", ".target.dat.lock", "slist.dat"})
                                         : std::vector<std::string>{".slist.dat.lock"});
    unlink("slist.dat");
  }
  std::filesystem::current_path(cwd);
}

// The turn is the lock file beside the list, which every save leaves where
// it is: a program that locks it, as flock(1) does, takes turns with this
// process before, during and after every save.
TEST_F(Hold, TheTurnIsALockFileThatNoSaveReplaces) {
  const std::string lock = dir / ".slist.dat.lock";
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  struct stat made {};
  ASSERT_EQ(stat(lock.c_str(), &made), 0);
  EXPECT_EQ(made.st_size, 0);
  EXPECT_FALSE(lockable(lock));
  ASSERT_EQ(slist_load(name()), 0);
  slist_table[2] = {};
  ASSERT_EQ(slist_save(name()), 0);
  struct stat saved {};
  ASSERT_EQ(stat(lock.c_str(), &saved), 0);
  EXPECT_EQ(saved.st_ino, made.st_ino) << "the save left the lock file as it was";
  EXPECT_FALSE(lockable(lock)) << "and the turn goes on through the save";
  slist_release();
  EXPECT_TRUE(lockable(lock));
  struct turn_case {
    const char* name;
    int other;
    int mine;
    int result;
  };
  for (const turn_case& c :
       {turn_case{"exclusive beside exclusive", LOCK_EX, SLIST_HOLD_EXCLUSIVE, 32},
        turn_case{"shared beside exclusive", LOCK_EX, SLIST_HOLD_SHARED, 32},
        turn_case{"exclusive beside shared", LOCK_SH, SLIST_HOLD_EXCLUSIVE, 32},
        turn_case{"shared beside shared", LOCK_SH, SLIST_HOLD_SHARED, 0}}) {
    SCOPED_TRACE(c.name);
    LockHolder script(lock, c.other);
    errno = 0;
    EXPECT_EQ(slist_hold(name(), c.mine, 0), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, EWOULDBLOCK);
    }
    slist_release();
  }
}

// The lock file lies beside the list file itself, wherever the name leads
// (through a chain of links, or one to a list not made yet), so that every
// way to the list takes the one turn; it may be opened by whoever may open
// the list, whatever the umask says, and by nobody more.
TEST_F(Hold, TheLockFileLiesBesideTheListFileItself) {
  ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
  write_file(dir / "data/x.dat", kOld);
  ASSERT_EQ(chmod((dir / "data/x.dat").c_str(), 0640), 0);
  ASSERT_EQ(chmod(name(), 0604), 0);
  ASSERT_EQ(symlink("data/x.dat", (dir / "link.dat").c_str()), 0);
  ASSERT_EQ(symlink("link.dat", (dir / "chain.dat").c_str()), 0);
  ASSERT_EQ(symlink("data/y.dat", (dir / "new.dat").c_str()), 0);
  ASSERT_EQ(symlink((dir / "data/x.dat").c_str(), (dir / "data/absolute.dat").c_str()), 0);
  struct where_case {
    const char* name;
    const char* lock;
    mode_t mode;
  };
  const mode_t umask_before = umask(077);
  for (const where_case& c : {where_case{"slist.dat", ".slist.dat.lock", 0604},
                              where_case{"link.dat", "data/.x.dat.lock", 0640},
                              where_case{"chain.dat", "data/.x.dat.lock", 0640},
                              where_case{"data/absolute.dat", "data/.x.dat.lock", 0640},
                              where_case{"new.dat", "data/.y.dat.lock", 0600}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    ASSERT_EQ(slist_hold(path.c_str(), SLIST_HOLD_EXCLUSIVE, 0), 0);
    EXPECT_FALSE(lockable(dir / c.lock));
    slist_release();
    struct stat st {};
    ASSERT_EQ(stat((dir / c.lock).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "as the list's (the umask's, for none)";
    unlink((dir / c.lock).c_str());
  }
  umask(umask_before);
  EXPECT_EQ(names_in(dir / "data"), (std::vector<std::string>{"absolute.dat", "x.dat"}));
}

// Something other than a lock file under its name is never taken for one:
// the hold fails at once, and a link planted there leads nowhere.
TEST_F(Hold, SomethingElseUnderTheLockFilesNameIsRefused) {
  const std::string lock = dir / ".slist.dat.lock";
  const std::string elsewhere = dir / "elsewhere";
  struct planted_case {
    const char* name;
    int (*plant)(const std::string& lock, const std::string& elsewhere);
  };
  for (const planted_case& c : {
           planted_case{"a link",
                        [](const std::string&l, const std::string&e) {
                          return symlink(e.c_str(), l.c_str());
                        }},
           planted_case{"a FIFO", [](const std::string&l,
                                     const std::string&) { return mkfifo(l.c_str(), 0644); }},
           planted_case{"a directory", [](const std::string&l,
                                          const std::string&) { return mkdir(l.c_str(), 0755); }},
           planted_case{"the list itself, by a second name",
                        [](const std::string&l, const std::string&) {
                          const std::string the_list = l.substr(0, l.rfind('/')) + "/slist.dat";
                          return link(the_list.c_str(), l.c_str());
                        }},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.plant(lock, elsewhere), 0);
    const auto start = clock_type::now();
    EXPECT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 1000), 32);
    EXPECT_LT(seconds_since(start), 0.5);
    EXPECT_EQ(access(elsewhere.c_str(), F_OK), -1) << "nothing made where a link leads";
    EXPECT_TRUE(same_image(read_file(list), kOld));
    ASSERT_EQ(remove(lock.c_str()), 0);
  }
}

// A process started within its caller's turn: a lock on the lock file held
// through a descriptor it inherited (one without close-on-exec) is joined at
// once, and left to the caller when the hold ends. A caller's shared turn
// allows only reading; a lock taken through one of the process's own
// descriptors is another holder like any other.
TEST_F(Hold, ACallersTurnIsJoinedAndLeftToIt) {
  const std::string lock = dir / ".slist.dat.lock";
  write_file(lock, "");
  struct join_case {
    const char* name;
    int caller;
    bool handed_down;
    int mine;
    int result;
    int error;
  };
  for (const join_case& c : {
           join_case{"exclusive turn, changing", LOCK_EX, true, SLIST_HOLD_EXCLUSIVE, 0, 0},
           join_case{"exclusive turn, reading", LOCK_EX, true, SLIST_HOLD_SHARED, 0, 0},
           join_case{"shared turn, reading", LOCK_SH, true, SLIST_HOLD_SHARED, 0, 0},
           join_case{"shared turn, changing", LOCK_SH, true, SLIST_HOLD_EXCLUSIVE, 32, EDEADLK},
           join_case{"a descriptor of its own", LOCK_EX, false, SLIST_HOLD_EXCLUSIVE, 32,
                     EWOULDBLOCK},
       }) {
    SCOPED_TRACE(c.name);
    const int caller = open(lock.c_str(), O_RDONLY | (c.handed_down ? 0 : O_CLOEXEC));
    ASSERT_GE(caller, 0);
    ASSERT_EQ(flock(caller, c.caller | LOCK_NB), 0);
    errno = 0;
    const auto start = clock_type::now();
    EXPECT_EQ(slist_hold(name(), c.mine, 500), c.result);
    if (c.result == 0) {
      EXPECT_LT(seconds_since(start), 0.2) << "joined at once";
      ASSERT_EQ(slist_load(name()), 0);
      if (c.mine == SLIST_HOLD_EXCLUSIVE) {
        slist_table[1].flags = 0x7u;
        EXPECT_EQ(slist_save(name()), 0);
      }
    } else {
      EXPECT_EQ(errno, c.error);
    }
    slist_release();
    EXPECT_FALSE(lockable(lock)) << "the caller still holds its turn";
    close(caller);
    EXPECT_TRUE(lockable(lock));
  }
  EXPECT_EQ(read_record(read_file(list), 1), (record{0x11u, 0x7u, 1}));
}

// A hold handed across exec: the dedup and slist runs this process starts
// work within its turn, and the turn is still its own afterwards.
TEST_F(Hold, AHoldHandedAcrossExecIsTheTurnOfTheRunsItStarts) {
  const std::string lock = dir / ".slist.dat.lock";
  EXPECT_EQ(slist_hold_across_exec(), -1) << "nothing is held";
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  run_options options;
  options.slist = true;
  options.args = {"-w0", "alloc", "77"};
  EXPECT_EQ(run_dedup(dir.path(), options).exit_status, 2) << "a run started before waits";
  ASSERT_EQ(slist_hold_across_exec(), 0);
  run_result r = run_dedup(dir.path(), options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  EXPECT_FALSE(lockable(lock));
  slist_release();
  EXPECT_TRUE(lockable(lock));
  EXPECT_EQ(read_record(read_file(list), 0).key, 77u);
}

// On a file system without locks no save can hold the directory, so each
// takes a new temporary name, and a save killed around the exchange leaves
// its file: the next save clears those of this list older than any live
// save's, and leaves everything else.
TEST_F(Hold, WithoutLocksTheNextSaveClearsWhatKilledSavesLeft) {
  slist_sys.flock = [](int, int) { return errno = ENOLCK, -1; };
  for (int kill = 0; kill < 3; ++kill) {
    pid_t pid = fork();
    if (pid == 0) {
      // Killed just after the exchange, before the old list, now under the
      // temporary name, is removed.
      slist_sys.unlinkat = [](int, const char* path, int) -> int {
        if (std::strstr(path, ".tmp") != nullptr) _exit(kDiedAtCall);
        return 0;
      };
      if (slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0) != 0 || slist_load(name()) != 0) _exit(1);
      slist_table[1].flags = static_cast<uint32_t>(kill);
      (void)slist_save(name());
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kDiedAtCall);
  }
  std::vector<std::string> left = dir.names();
  EXPECT_EQ(left.size(), 5u) << "the lock file, the list, and three leftovers";
  write_file(dir / ".other.dat.0000000c.tmp", kOther);
  ASSERT_EQ(mkdir((dir / ".slist.dat.0000000d.tmp").c_str(), 0700), 0);

  // A fresh leftover may be a live save's, and stays; made to look more
  // than a minute old, it is a killed one's.
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  ASSERT_EQ(slist_load(name()), 0);
  ASSERT_EQ(slist_save(name()), 0);
  slist_release();
  EXPECT_EQ(dir.names().size(), 7u);
  slist_sys.fstatat = [](int dir_fd, const char* path, struct stat* st, int flags) {
    const int result = slist_sys_real.fstatat(dir_fd, path, st, flags);
    if (result == 0 && std::strstr(path, ".tmp") != nullptr) st->st_ctim.tv_sec -= 3600;
    return result;
  };
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  ASSERT_EQ(slist_load(name()), 0);
  ASSERT_EQ(slist_save(name()), 0);
  slist_release();
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{".other.dat.0000000c.tmp", ".slist.dat.0000000d.tmp",
                                      ".slist.dat.lock", "slist.dat"}))
      << "only this list's leftovers, regular files, are cleared";
  EXPECT_TRUE(
      same_image(read_file(list), list_image({{1, {0x11u, 0x2u, 1}}, {2, {0x11u, 0x2u, 2}}})));
  rmdir((dir / ".slist.dat.0000000d.tmp").c_str());
}

// The lock file is the list's twin in who may open it: made by root for
// another user's list, it is that user's, so that whoever may use the list
// may take its turn.
TEST_F(Hold, TheLockFileIsMadeForWhoeverMayUseTheList) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to give the list to another user";
  const std::string lock = dir / ".slist.dat.lock";
  ASSERT_EQ(chown(name(), kUnprivilegedId, kUnprivilegedId), 0);
  ASSERT_EQ(chmod(name(), 0660), 0);
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_SHARED, 0), 0);
  slist_release();
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUnprivilegedId);
  EXPECT_EQ(st.st_gid, kUnprivilegedId);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// Another user's link in a directory that anyone may write and that is
// sticky (/tmp) is not followed, as the kernel would not follow it: it
// cannot lead this process to make a lock file where that user chose. The
// directory's owner's link, and this process's own, are followed.
TEST_F(Hold, AnotherUsersLinkInASharedStickyDirectoryIsNotFollowed) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to make a link of another user's";
  const std::string shared = dir / "shared";
  const std::string target = dir / "target";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  write_file(target + "/x.dat", kOld);
  const std::string link_name = shared + "/slist.dat";
  ASSERT_EQ(symlink((target + "/x.dat").c_str(), link_name.c_str()), 0);
  ASSERT_EQ(lchown(link_name.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  errno = 0;
  EXPECT_EQ(slist_hold(link_name.c_str(), SLIST_HOLD_SHARED, 0), 32);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(names_in(target), std::vector<std::string>{"x.dat"}) << "no lock file made there";
  ASSERT_EQ(lchown(link_name.c_str(), 0, 0), 0);
  EXPECT_EQ(slist_hold(link_name.c_str(), SLIST_HOLD_SHARED, 0), 0);
  slist_release();
  EXPECT_EQ(names_in(target), (std::vector<std::string>{".x.dat.lock", "x.dat"}));
}

// A lock file beside a name that has since become a link (the list was a
// plain file once) is not the turn: the one beside what the link leads to
// is, as for every other run.
TEST_F(Hold, ALockFileBesideALinksNameIsNotItsTurn) {
  ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);  // makes .slist.dat.lock
  slist_release();
  ASSERT_EQ(rename(name(), (dir / "data/x.dat").c_str()), 0);
  ASSERT_EQ(symlink("data/x.dat", name()), 0);
  write_file(dir / "data/.x.dat.lock", "");
  {
    LockHolder script(dir / "data/.x.dat.lock", LOCK_EX);
    errno = 0;
    EXPECT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 32);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_TRUE(lockable(dir / ".slist.dat.lock"));
  }
  ASSERT_EQ(slist_hold(name(), SLIST_HOLD_EXCLUSIVE, 0), 0);
  EXPECT_FALSE(lockable(dir / "data/.x.dat.lock"));
  EXPECT_TRUE(lockable(dir / ".slist.dat.lock")) << "let go of once the name was seen a link";
}

}  // namespace
