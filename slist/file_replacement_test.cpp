// How a save replaces the list file: atomically, through symbolic links,
// keeping permissions and owner, in place where it must, and never leaving
// anything but the old file or the new one after a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <slist/slist.h>

#include "slist/sys.h"
#include "testing/list_image.h"
#include "testing/sys_faults.h"
#include "testing/temp_dir.h"

namespace {

const std::string kOld = list_image({{1, {0x11u, 0x1u, 1}}, {2, {0x22u, 0x2u, 2}}});
const std::string kNew = list_image({{7, {0x77u, 0x7u, 7}}});

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

std::string link_target(const std::string& path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override { load_new_table(); }
  void TearDown() override { slist_sys = slist_sys_real; }

  // Puts kNew in the table, read from a file outside `dir`.
  void load_new_table() {
    write_file(source / "new.dat", kNew);
    ASSERT_EQ(slist_load((source / "new.dat").c_str()), 0);
  }

  int save(const std::string& name) { return slist_save(name.c_str()); }

  TempDir source;
  TempDir dir;
  const std::string list = dir / "slist.dat";
};

TEST_F(Replacement, ReplacesTheFileWithoutLeavingATemporaryOne) {
  write_file(list, kOld);
  ino_t old_inode = stat_of(list).st_ino;
  EXPECT_EQ(save(list), 0);
  EXPECT_TRUE(same_image(read_file(list), kNew));
  EXPECT_NE(stat_of(list).st_ino, old_inode) << "a new file was renamed into place";
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
}

TEST_F(Replacement, RelativeNameIsSavedInTheCurrentDirectory) {
  write_file(list, kOld);
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  int result = slist_save("slist.dat");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(same_image(read_file(list), kNew));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
}

TEST_F(Replacement, SymbolicLinksAreFollowedAndKept) {
  struct link_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, target
    std::string real;                                        // where the data lives
  };
  ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
  const std::string absolute = dir / "data/abs.dat";
  const std::vector<link_case> cases = {
      {"relative, into a subdirectory", {{"slist.dat", "data/real.dat"}}, "data/real.dat"},
      {"absolute", {{"slist.dat", absolute}}, "data/abs.dat"},
      {"a chain, relative to each link's directory",
       {{"slist.dat", "data/hop"}, {"data/hop", "../data/end.dat"}},
       "data/end.dat"},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.real, kOld);
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(symlink(target.c_str(), (dir / name).c_str()), 0);
    }
    EXPECT_EQ(save(list), 0);
    EXPECT_TRUE(same_image(read_file(dir / c.real), kNew));
    for (const auto& [name, target] : c.links) {
      EXPECT_EQ(link_target(dir / name), target) << name << " is still the same link";
    }
    for (const auto& [name, target] : c.links) unlink((dir / name).c_str());
    unlink((dir / c.real).c_str());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data"});
    EXPECT_TRUE(std::filesystem::is_empty(dir / "data")) << "no temporary file is left";
  }
}

TEST_F(Replacement, DanglingLinkCreatesItsTarget) {
  ASSERT_EQ(symlink("made.dat", list.c_str()), 0);
  EXPECT_EQ(slist_load(list.c_str()), 0) << "a link to nothing is a list that does not exist yet";
  load_new_table();
  EXPECT_EQ(save(list), 0);
  EXPECT_TRUE(same_image(read_file(dir / "made.dat"), kNew));
  EXPECT_EQ(link_target(list), "made.dat");
}

TEST_F(Replacement, LinkLoopCannotBeSaved) {
  ASSERT_EQ(symlink("b", (dir / "a").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "b").c_str()), 0);
  EXPECT_EQ(save(dir / "a"), -1);
  EXPECT_EQ(slist_load((dir / "a").c_str()), 32);
}

TEST_F(Replacement, PermissionBitsOfTheOldFileAreKept) {
  for (mode_t mode : {0600u, 0640u, 0604u, 0444u, 0755u, 02640u}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    unlink(list.c_str());
    write_file(list, kOld);
    ASSERT_EQ(chmod(list.c_str(), mode), 0);
    if (access(list.c_str(), W_OK) != 0) continue;  // not writable: covered below
    EXPECT_EQ(save(list), 0);
    EXPECT_EQ(stat_of(list).st_mode & 07777, mode);
  }
}

TEST_F(Replacement, NewFileGetsTheUsualModeLessTheUmask) {
  for (mode_t mask : {022u, 027u, 0u}) {
    SCOPED_TRACE(testing::Message() << std::oct << mask);
    mode_t saved = umask(mask);
    int result = save(list);
    umask(saved);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(stat_of(list).st_mode & 07777, 0666 & ~mask);
    unlink(list.c_str());
  }
}

TEST_F(Replacement, OwnerAndGroupOfTheOldFileAreKept) {
  if (!running_as_root()) GTEST_SKIP() << "only root may give a file to another owner";
  write_file(list, kOld);
  ASSERT_EQ(chown(list.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(list.c_str(), 0640), 0);
  EXPECT_EQ(save(list), 0);
  struct stat st = stat_of(list);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The directory refusing new files is simulated here, since root is never
// refused; the dedup tests do it for real as an unprivileged user.
TEST_F(Replacement, DirectoryThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
  write_file(list, kOld + std::string(5000, 'x'));  // longer than a list
  ino_t inode = stat_of(list).st_ino;
  slist_sys.open = [](const char* path, int flags, mode_t mode) -> int {
    if ((flags & O_CREAT) != 0) {
      errno = EACCES;
      return -1;
    }
    return slist_sys_real.open(path, flags, mode);
  };
  EXPECT_EQ(save(list), 0);
  EXPECT_TRUE(same_image(read_file(list), kNew)) << "written from the start and cut to length";
  EXPECT_EQ(stat_of(list).st_ino, inode);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
}

TEST_F(Replacement, InPlaceWriteFailingPartWayDoesNotEmptyTheFile) {
  write_file(list, kOld);
  slist_sys.open = [](const char* path, int flags, mode_t mode) -> int {
    if ((flags & O_CREAT) != 0) {
      errno = EPERM;
      return -1;
    }
    return slist_sys_real.open(path, flags, mode);
  };
  slist_sys.write = [](int fd, const void* buf, size_t size) -> ssize_t {
    if (size < kFileSize) {
      errno = ENOSPC;
      return -1;
    }
    return slist_sys_real.write(fd, buf, 4000);
  };
  EXPECT_EQ(save(list), 32);
  EXPECT_TRUE(same_image(read_file(list), kNew.substr(0, 4000) + kOld.substr(4000)));
}

TEST_F(Replacement, FileThatIsNotRegularIsWrittenInPlaceNeverRenamedOver) {
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("pipe", list.c_str()), 0);
  std::string received;
  std::thread reader([&] { received = read_file(fifo); });
  int result = save(list);
  reader.join();
  EXPECT_EQ(result, 0) << "a pipe cannot be synced, which is no failure";
  EXPECT_TRUE(same_image(received, kNew));
  EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"pipe", "slist.dat"}));
}

TEST_F(Replacement, FileThatMayNotBeWrittenIsNotReplaced) {
  if (running_as_root()) GTEST_SKIP() << "root may write any file; the dedup tests cover it";
  write_file(list, kOld);
  ASSERT_EQ(chmod(list.c_str(), 0444), 0);
  EXPECT_EQ(save(list), -1);
  EXPECT_TRUE(same_image(read_file(list), kOld));
}

TEST_F(Replacement, TemporaryNameInUseIsSkipped) {
  static int clashes;
  clashes = 0;
  slist_sys.open = [](const char* path, int flags, mode_t mode) -> int {
    if ((flags & O_EXCL) != 0 && clashes++ < 3) {
      errno = EEXIST;
      return -1;
    }
    return slist_sys_real.open(path, flags, mode);
  };
  EXPECT_EQ(save(list), 0);
  EXPECT_EQ(clashes, 4);
  EXPECT_TRUE(same_image(read_file(list), kNew));
}

// The process dies at each system call of a save in turn. Whatever point it
// reaches, the list file is whole: the old bytes or the new ones. A later
// save still works.
TEST_F(Replacement, CrashAtAnyCallLeavesTheOldFileOrTheNew) {
  int crash_points = 0;
  for (bool existing : {true, false}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << (existing ? "existing" : "new") << " file, call " << n);
      if (existing)
        write_file(list, kOld);
      else
        unlink(list.c_str());
      pid_t pid = fork();
      if (pid == 0) {
        SysFaults faults;
        faults.die_at_call(n);
        _exit(save(list) == 0 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) {
        EXPECT_TRUE(same_image(read_file(list), kNew));
        break;
      }
      ASSERT_EQ(WEXITSTATUS(status), kDiedAtCall);
      ++crash_points;
      if (access(list.c_str(), F_OK) == 0) {
        std::string bytes = read_file(list);
        EXPECT_TRUE(bytes == (existing ? kOld : kNew) || bytes == kNew);
      } else {
        EXPECT_FALSE(existing) << "the list file vanished";
      }
      EXPECT_EQ(save(list), 0) << "a leftover temporary file does not stop the next save";
      EXPECT_TRUE(same_image(read_file(list), kNew));
    }
  }
  EXPECT_GT(crash_points, 10);
}

}  // namespace
