// How a save replaces the list file: atomically, through symbolic links,
// keeping permissions, owner and attributes, in place where it must, only
// while the name still leads to the file that was loaded, and never leaving
// anything but the old file or the new one after a crash or a signal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <slist/slist.h>

#include "slist/sys.h"
#include "testing/list_image.h"
#include "testing/lock_holder.h"
#include "testing/sys_faults.h"
#include "testing/temp_dir.h"

namespace {

const std::string kOld = list_image({{1, {0x11u, 0x1u, 1}}, {2, {0x22u, 0x2u, 2}}});
const std::string kNew = list_image({{7, {0x77u, 0x7u, 7}}});
const std::string kOther = list_image({{5, {0x55u, 0x5u, 5}}});

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

// Writes `bytes` over the file at `path` in place, then gives it back the
// modification time it had.
void rewrite_keeping_time(const std::string& path, const std::string& bytes) {
  struct stat before = stat_of(path);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
  timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(stat_of(path).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Temporary files of a save: a leading dot, named after the list.
std::vector<std::string> temporary_files(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.names()) {
    if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

std::string link_target(const std::string& path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

// Whether the open flags ask for a new file, named or not.
bool creates_file(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// A call that would wait for ever fails the test within seconds instead.
class Deadline {
 public:
  explicit Deadline(unsigned seconds) { alarm(seconds); }
  ~Deadline() { alarm(0); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override { load_new_table(); }
  void TearDown() override { slist_sys = slist_sys_real; }

  // Puts kNew in the table, read from a file outside `dir`, so that no save
  // to `dir` is checked against a load.
  void load_new_table() {
    write_file(source / "new.dat", kNew);
    ASSERT_EQ(slist_load((source / "new.dat").c_str()), 0);
  }

  // Saves kNew to `name` as a save of a name that was not loaded, which is
  // not checked against what a load found.
  int save(const std::string& name) {
    load_new_table();
    return slist_save(name.c_str());
  }

  TempDir source;
  TempDir dir;
  const std::string list = dir / "slist.dat";
};

// The save as the programs make it, held: the list is held and loaded, the
// table made kNew, and the list saved and released; and as a library caller
// may make it, unheld, to a name it did not load. The hold and the load go
// through the real calls, so that a test's own calls see the save alone,
// and the lock file the hold made, which is not the save's, goes again.
enum class save_path { unheld, held };

class ReplacementOnEachPath : public Replacement, public ::testing::WithParamInterface<save_path> {
 protected:
  int save(const std::string& name) {
    if (GetParam() == save_path::unheld) return Replacement::save(name);
    const slist_sys_calls the_tests = slist_sys;
    slist_sys = slist_sys_real;
    const std::filesystem::path where = std::filesystem::path(name).parent_path();
    const std::vector<std::string> lock_files_before = lock_files_in(where);
    EXPECT_EQ(slist_hold(name.c_str(), SLIST_HOLD_EXCLUSIVE, 0), 0) << name;
    EXPECT_EQ(slist_load(name.c_str()), 0) << name;
    for (int i = 0; i < SLIST_SIZE; ++i) {
      const record r = read_record(kNew, i);
      slist_table[i] = {r.key, r.flags, r.stamp};
    }
    slist_sys = the_tests;
    const int result = slist_save(name.c_str());
    const int error = errno;
    slist_sys = slist_sys_real;
    slist_release();
    for (const std::string& lock : lock_files_in(where)) {
      if (std::find(lock_files_before.begin(), lock_files_before.end(), lock) ==
          lock_files_before.end()) {
        std::filesystem::remove(where / lock);
      }
    }
    slist_sys = the_tests;
    errno = error;
    return result;
  }

  static std::vector<std::string> lock_files_in(const std::filesystem::path& where) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(where, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".") && name.ends_with(".lock")) found.push_back(name);
    }
    return found;
  }
};

INSTANTIATE_TEST_SUITE_P(Saves, ReplacementOnEachPath,
                         ::testing::Values(save_path::unheld, save_path::held),
                         [](const ::testing::TestParamInfo<save_path>& path) {
                           return path.param == save_path::held ? "Held" : "Unheld";
                         });

TEST_P(ReplacementOnEachPath, ReplacesTheFileWithoutLeavingATemporaryOne) {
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
  // As many links as the kernel follows in one name: 40.
  link_case longest{"a chain of 40 links", {}, "data/end.dat"};
  for (int i = 0; i < 40; ++i) {
    std::string from = i == 0 ? "slist.dat" : "data/hop" + std::to_string(i);
    std::string to = i == 39 ? "end.dat" : "hop" + std::to_string(i + 1);
    longest.links.push_back({from, i == 0 ? "data/" + to : to});
  }
  const std::vector<link_case> cases = {
      {"relative, into a subdirectory", {{"slist.dat", "data/real.dat"}}, "data/real.dat"},
      {"absolute", {{"slist.dat", absolute}}, "data/abs.dat"},
      {"a chain, relative to each link's directory",
       {{"slist.dat", "data/hop"}, {"data/hop", "../data/end.dat"}},
       "data/end.dat"},
      longest,
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.real, kOld);
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(symlink(target.c_str(), (dir / name).c_str()), 0);
    }
    // Loaded and saved through the links, so the save checks the file too.
    EXPECT_EQ(slist_load(list.c_str()), 0);
    slist_table[1] = slist_table[2] = slist_entry{};
    slist_table[7] = slist_entry{0x77u, 0x7u, 7};
    EXPECT_EQ(slist_save(list.c_str()), 0);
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

TEST_P(ReplacementOnEachPath, DanglingLinkCreatesItsTarget) {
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

// Set-user-ID and set-group-ID bits too: a change of owner clears them, so
// the mode must be set after the owner, and so does a write by any user but
// root, so they are set again after the contents. The new file shows no more
// than 0600 until its mode is first set.
TEST_P(ReplacementOnEachPath, PermissionBitsOfTheOldFileAreKept) {
  static mode_t g_mode_before_chmod;
  slist_sys.fchmod = [](int fd, mode_t mode) {
    struct stat st {};
    if (g_mode_before_chmod == 07777) {
      g_mode_before_chmod = fstat(fd, &st) == 0 ? st.st_mode & 07777 : 07776;
    }
    return slist_sys_real.fchmod(fd, mode);
  };
  for (mode_t mode : {0600u, 0640u, 0604u, 0444u, 0755u, 02640u, 04755u, 02755u, 06750u}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    unlink(list.c_str());
    write_file(list, kOld);
    ASSERT_EQ(chmod(list.c_str(), mode), 0);
    if (access(list.c_str(), W_OK) != 0) continue;  // not writable: covered below
    g_mode_before_chmod = 07777;
    EXPECT_EQ(save(list), 0);
    EXPECT_EQ(stat_of(list).st_mode & 07777, mode);
    EXPECT_EQ(g_mode_before_chmod & ~0600u, 0u) << std::oct << g_mode_before_chmod;
  }
}

TEST_P(ReplacementOnEachPath, NewFileGetsTheUsualModeLessTheUmask) {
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

TEST_P(ReplacementOnEachPath, OwnerAndGroupOfTheOldFileAreKept) {
  if (!running_as_root()) GTEST_SKIP() << "only root may give a file to another owner";
  write_file(list, kOld);
  ASSERT_EQ(chown(list.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(list.c_str(), 0640), 0);
  ino_t old_inode = stat_of(list).st_ino;
  EXPECT_EQ(save(list), 0);
  struct stat st = stat_of(list);
  EXPECT_NE(st.st_ino, old_inode) << "root may give the new file its owner, so it is renamed";
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A POSIX access ACL as the kernel stores it: owner rw-, user 4321 r--,
// group r--, mask r--, others ---.
std::string access_acl() {
  std::string acl;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(2, 4);  // version
  struct {
    uint16_t tag, perm;
    uint32_t id;
  } entries[] = {{0x01, 6, ~0u}, {0x02, 4, 4321}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return acl;
}

std::string attribute_of(const std::string& path, const char* name) {
  char value[256];
  ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "(none: " + std::string(std::strerror(errno)) + ")"
               : std::string(value, static_cast<size_t>(n));
}

TEST_P(ReplacementOnEachPath, ExtendedAttributesAndAclAreKept) {
  write_file(list, kOld);
  const std::string acl = access_acl();
  ASSERT_EQ(setxattr(list.c_str(), "user.origin", "lab 3", 5, 0), 0) << std::strerror(errno);
  ASSERT_EQ(setxattr(list.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
      << std::strerror(errno);
  const mode_t mode = stat_of(list).st_mode & 07777;
  ino_t old_inode = stat_of(list).st_ino;
  EXPECT_EQ(save(list), 0);
  EXPECT_NE(stat_of(list).st_ino, old_inode);
  EXPECT_EQ(attribute_of(list, "user.origin"), "lab 3");
  EXPECT_EQ(attribute_of(list, "system.posix_acl_access"), acl);
  EXPECT_EQ(stat_of(list).st_mode & 07777, mode);
  EXPECT_TRUE(same_image(read_file(list), kNew));
}

// Only root can see trusted.* attributes at all; a save by root keeps them.
TEST_P(ReplacementOnEachPath, TrustedAttributesAreKeptWhenRootSaves) {
  if (!running_as_root()) GTEST_SKIP() << "only root can see trusted.* attributes";
  write_file(list, kOld);
  ASSERT_EQ(setxattr(list.c_str(), "trusted.origin", "lab 4", 5, 0), 0) << std::strerror(errno);
  ino_t old_inode = stat_of(list).st_ino;
  EXPECT_EQ(save(list), 0);
  EXPECT_NE(stat_of(list).st_ino, old_inode);
  EXPECT_EQ(attribute_of(list, "trusted.origin"), "lab 4");
}

// Where the new file cannot be given what the old one has, the old one is
// kept and rewritten instead: same inode, so owner, mode and attributes stay.
// The flags chattr(1) shows, of a file or a directory; -1 if there are none.
int flags_of(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = -1;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) close(fd);
  return flags;
}

bool set_flags_of(const std::string& path, int flags) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  bool ok = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// A directory's default ACL is given to every file made in it: the new list
// must not gain an ACL the old one lacked (user 4321 could then read it, and
// `ls -l` would still show the old mode).
TEST_P(ReplacementOnEachPath, NewListGainsNoAttributeTheOldOneLacked) {
  write_file(list, kOld);
  ASSERT_EQ(chmod(list.c_str(), 0664), 0);
  ASSERT_EQ(setxattr(list.c_str(), "user.origin", "lab 3", 5, 0), 0) << std::strerror(errno);
  const std::string acl = access_acl();
  ASSERT_EQ(setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0)
      << std::strerror(errno);
  ino_t old_inode = stat_of(list).st_ino;
  EXPECT_EQ(save(list), 0);
  EXPECT_NE(stat_of(list).st_ino, old_inode);
  char names[256];
  ssize_t length = listxattr(list.c_str(), names, sizeof names);
  EXPECT_EQ(std::string(names, static_cast<size_t>(std::max<ssize_t>(length, 0))),
            std::string("user.origin", sizeof "user.origin"))
      << "the old list's attributes, and no more";
  EXPECT_EQ(stat_of(list).st_mode & 07777, 0664u);
}

// The flags that say how a file is kept (synchronous writes, no dump, no
// access times) are the old list's, whatever the directory would give a
// new file.
TEST_P(ReplacementOnEachPath, NewListHasTheOldOnesFlags) {
  constexpr int kShown = FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL;
  struct flags_case {
    const char* name;
    int list_flags;
    int directory_flags;
  };
  const std::vector<flags_case> cases = {
      {"the list's own", kShown, 0},
      {"none where the directory would give some", 0, FS_NODUMP_FL | FS_NOATIME_FL},
  };
  for (const flags_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(list, kOld);
    const int list_before = flags_of(list);
    const int dir_before = flags_of(dir.path());
    if (list_before < 0 || dir_before < 0) GTEST_SKIP() << "this file system keeps no flags";
    ASSERT_TRUE(set_flags_of(list, (list_before & ~kShown) | c.list_flags));
    ASSERT_TRUE(set_flags_of(dir.path(), (dir_before & ~kShown) | c.directory_flags));
    ino_t old_inode = stat_of(list).st_ino;
    EXPECT_EQ(save(list), 0);
    EXPECT_TRUE(set_flags_of(dir.path(), dir_before));
    EXPECT_NE(stat_of(list).st_ino, old_inode);
    EXPECT_EQ(flags_of(list) & kShown, c.list_flags);
    EXPECT_TRUE(same_image(read_file(list), kNew));
  }
}

TEST_P(ReplacementOnEachPath, AttributesThatCannotBeGivenMeanARewriteInPlace) {
  write_file(list, kOld);
  ASSERT_EQ(setxattr(list.c_str(), "user.origin", "lab 3", 5, 0), 0) << std::strerror(errno);
  // A default ACL the new file must lose, and a flag it must gain.
  const std::string acl = access_acl();
  ASSERT_EQ(setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0)
      << std::strerror(errno);
  const int flags = flags_of(list);
  ASSERT_GE(flags, 0) << "this file system keeps no flags";
  struct failing {
    const char* call;
    std::function<void()> install;
  };
  const std::vector<failing> cases = {
      {"fchown", [] { slist_sys.fchown = [](int, uid_t, gid_t) { return errno = EPERM, -1; }; }},
      {"fchmod", [] { slist_sys.fchmod = [](int, mode_t) { return errno = EPERM, -1; }; }},
      {"flistxattr",
       [] {
         slist_sys.flistxattr = [](int, char*, size_t) -> ssize_t { return errno = EIO, -1; };
       }},
      {"fsetxattr",
       [] {
         slist_sys.fsetxattr = [](int, const char*, const void*, size_t, int) {
           return errno = EPERM, -1;
         };
       }},
      {"fremovexattr",
       [] { slist_sys.fremovexattr = [](int, const char*) { return errno = EPERM, -1; }; }},
      {"get_flags", [] { slist_sys.get_flags = [](int, int*) { return errno = EIO, -1; }; }},
      {"set_flags", [] { slist_sys.set_flags = [](int, int) { return errno = EPERM, -1; }; }}};
  for (const failing& c : cases) {
    SCOPED_TRACE(c.call);
    write_file(list, kOld);
    ASSERT_TRUE(set_flags_of(list, flags | FS_NODUMP_FL));
    ino_t inode = stat_of(list).st_ino;
    c.install();
    EXPECT_EQ(save(list), 0);
    slist_sys = slist_sys_real;
    EXPECT_EQ(stat_of(list).st_ino, inode);
    EXPECT_TRUE(same_image(read_file(list), kNew));
    EXPECT_EQ(attribute_of(list, "user.origin"), "lab 3");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
  }
}

TEST_P(ReplacementOnEachPath, ListWithSeveralNamesIsRewrittenInPlaceForAllOfThem) {
  write_file(list, kOld);
  const std::string other = dir / "other-name.dat";
  ASSERT_EQ(link(list.c_str(), other.c_str()), 0);
  ino_t inode = stat_of(list).st_ino;
  int held = open(list.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  EXPECT_EQ(save(list), 0);
  EXPECT_EQ(stat_of(list).st_ino, inode);
  EXPECT_EQ(stat_of(list).st_nlink, 2u);
  EXPECT_TRUE(same_image(read_file(other), kNew)) << "the other name sees the new list";
  std::string through_held(kFileSize, '\0');
  EXPECT_EQ(pread(held, through_held.data(), kFileSize, 0), static_cast<ssize_t>(kFileSize));
  EXPECT_TRUE(same_image(through_held, kNew)) << "so does a process that holds it open";
  close(held);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"other-name.dat", "slist.dat"}));
}

// The directory refusing new files is simulated here, since root is never
// refused; the dedup tests do it for real as an unprivileged user.
TEST_P(ReplacementOnEachPath, DirectoryThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
  write_file(list, kOld + std::string(5000, 'x'));  // longer than a list
  ino_t inode = stat_of(list).st_ino;
  slist_sys.openat = [](int dir_fd, const char* path, int flags, mode_t mode) -> int {
    if (creates_file(flags)) {
      errno = EACCES;
      return -1;
    }
    return slist_sys_real.openat(dir_fd, path, flags, mode);
  };
  EXPECT_EQ(save(list), 0);
  EXPECT_TRUE(same_image(read_file(list), kNew)) << "written from the start and cut to length";
  EXPECT_EQ(stat_of(list).st_ino, inode);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
}

// Sets or clears chattr(1) flags of a directory for as long as it lives.
class DirectoryFlags {
 public:
  DirectoryFlags(const std::string& path, int flags) : fd_(open(path.c_str(), O_RDONLY)) {
    int now = 0;
    ok_ = fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &now) == 0;
    before_ = now;
    now |= flags;
    ok_ = ok_ && ioctl(fd_, FS_IOC_SETFLAGS, &now) == 0;
  }
  ~DirectoryFlags() {
    if (ok_) ioctl(fd_, FS_IOC_SETFLAGS, &before_);
    if (fd_ >= 0) close(fd_);
  }
  DirectoryFlags(const DirectoryFlags&) = delete;
  DirectoryFlags& operator=(const DirectoryFlags&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  int before_ = 0;
  bool ok_ = false;
};

// An append-only directory (chattr +a) takes the temporary file's name but
// would never let the old list go: that is seen before any name is made, and
// the list is rewritten in place, leaving nothing behind.
TEST_F(Replacement, AppendOnlyDirectoryGetsTheFileRewrittenInPlace) {
  if (!running_as_root()) GTEST_SKIP() << "only root may make a directory append-only";
  write_file(list, kOld);
  const ino_t inode = stat_of(list).st_ino;
  ASSERT_EQ(slist_load(list.c_str()), 0);
  ASSERT_EQ(slist_set_key(1, 0x12u), 0);
  DirectoryFlags append_only(dir.path(), FS_APPEND_FL);
  if (!append_only.ok()) GTEST_SKIP() << "this file system has no append-only directories";
  EXPECT_EQ(slist_save(list.c_str()), 0);
  EXPECT_TRUE(
      same_image(read_file(list), list_image({{1, {0x12u, 0x1u, 1}}, {2, {0x22u, 0x2u, 2}}})));
  EXPECT_EQ(stat_of(list).st_ino, inode);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
  // And a change made meanwhile is still seen, right before the rewrite.
  rewrite_keeping_time(list, kOther);
  EXPECT_EQ(slist_save(list.c_str()), 32);
  EXPECT_TRUE(same_image(read_file(list), kOther));
}

// A new list in an append-only directory: an unnamed file gets the name at
// once, and where there is none, or it cannot be named, the list is created
// in place, never under a temporary name that could not go again.
TEST_F(Replacement, NewListInAnAppendOnlyDirectoryLeavesNoOtherName) {
  if (!running_as_root()) GTEST_SKIP() << "only root may make a directory append-only";
  struct new_case {
    const char* name;
    std::function<void(SysFaults&)> arm;
  };
  const std::vector<new_case> cases = {
      {"unnamed files", [](SysFaults&) {}},
      {"no unnamed files", [](SysFaults& faults) { faults.refuse_unnamed_files(); }},
      {"unnamed files that cannot be named",
       [](SysFaults&) {
         slist_sys.linkat = [](int from_dir, const char* from, int to_dir, const char* to,
                               int flags) {
           if ((flags & AT_EMPTY_PATH) != 0 || std::strncmp(from, "/proc/", 6) == 0) {
             return errno = ENOENT, -1;
           }
           return slist_sys_real.linkat(from_dir, from, to_dir, to, flags);
         };
       }},
  };
  for (const new_case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      DirectoryFlags append_only(dir.path(), FS_APPEND_FL);
      if (!append_only.ok()) GTEST_SKIP() << "this file system has no append-only directories";
      load_new_table();
      SysFaults faults;
      c.arm(faults);
      EXPECT_EQ(slist_save(list.c_str()), 0);
      slist_sys = slist_sys_real;
      EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
    }
    EXPECT_TRUE(same_image(read_file(list), kNew));
    ASSERT_EQ(unlink(list.c_str()), 0);
  }
}

// A directory that refuses removals without saying so beforehand (a sandbox
// that forbids them): the exchange is refused, the list is rewritten in
// place, after one more look at its bytes, and the temporary name that
// cannot be removed stays, the one leftover, which later saves leave be.
TEST_F(Replacement, DirectoryThatRefusesRemovalsGetsTheFileRewrittenInPlace) {
  static std::string g_list;
  static bool g_writer_comes;
  g_list = list;
  auto refuse_removals = [] {
    slist_sys.unlinkat = [](int, const char*, int) { return errno = EPERM, -1; };
    slist_sys.renameat2 = [](int, const char*, int, const char*, unsigned) {
      if (g_writer_comes) rewrite_keeping_time(g_list, kOther);
      return errno = EPERM, -1;
    };
  };
  write_file(list, kOld);
  const ino_t inode = stat_of(list).st_ino;
  // A writer's change made just before the refused exchange is seen by the
  // look before the rewrite.
  g_writer_comes = true;
  ASSERT_EQ(slist_load(list.c_str()), 0);
  refuse_removals();
  EXPECT_EQ(slist_save(list.c_str()), 32);
  slist_sys = slist_sys_real;
  EXPECT_TRUE(same_image(read_file(list), kOther));
  EXPECT_EQ(temporary_files(dir), std::vector<std::string>{".slist.dat.tmp"});
  g_writer_comes = false;
  for (uint32_t key : {0x12u, 0x13u}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(slist_load(list.c_str()), 0);
    ASSERT_EQ(slist_set_key(1, key), 0);
    refuse_removals();
    EXPECT_EQ(slist_save(list.c_str()), 0);
    slist_sys = slist_sys_real;
    EXPECT_TRUE(same_image(read_file(list), list_image({{1, {key, 0, 0}}, {5, {0x55u, 0x5u, 5}}})));
    EXPECT_EQ(stat_of(list).st_ino, inode);
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>{".slist.dat.tmp"})
        << "the one leftover, never more";
  }
}

// And a new list there, without unnamed files: the named temporary file
// cannot take the list's name, so the list is created in place.
TEST_P(ReplacementOnEachPath, NewListWhereRemovalsAreRefusedIsCreatedInPlace) {
  SysFaults faults;
  faults.refuse_unnamed_files();
  slist_sys.unlinkat = [](int, const char*, int) { return errno = EPERM, -1; };
  slist_sys.renameat2 = [](int, const char*, int, const char*, unsigned) {
    return errno = EPERM, -1;
  };
  EXPECT_EQ(save(list), 0);
  slist_sys = slist_sys_real;
  EXPECT_TRUE(same_image(read_file(list), kNew));
  EXPECT_EQ(temporary_files(dir), std::vector<std::string>{".slist.dat.tmp"});
}

// A new list created in place (its directory refuses the rename, and has no
// unnamed files; or its name is a link that points to nothing yet): locked
// at once, then as long as a whole list, all free, before it is written; a
// step that fails takes it back, its name gone (through a link, the file it
// points to); a termination request waits until it is whole; and a list that
// appears just before it is created (through a link, one that another
// program is still creating, locked and empty, or a device, too), or that
// takes its name while it is written, is another's (32), left alone.
TEST_F(Replacement, NewListCreatedInPlaceIsWholeOrGone) {
  static std::string g_list;
  static bool g_just_created;
  static int g_creating;  // another program's descriptor of the list it is creating
  static std::string g_target;
  g_list = list;
  const std::string target = dir / "target.dat";
  g_target = target;
  enum class then {
    write_fails,
    look_fails,
    cannot_grow,
    is_signalled,
    appears_first,
    appears_locked,
    appears_as_device,
    taken_over,
  };
  struct created_case {
    const char* name;
    then what;
    bool through_a_link;
  };
  const std::vector<created_case> cases = {
      {"the write fails", then::write_fails, false},
      {"the look at the new file fails", then::look_fails, false},
      {"it cannot grow to a list's length, through a link", then::cannot_grow, true},
      {"a termination request comes", then::is_signalled, false},
      {"another list appears first", then::appears_first, false},
      {"another list appears first, through a link", then::appears_first, true},
      {"another program is creating it, through a link", then::appears_locked, true},
      {"a device appears first, through a link", then::appears_as_device, true},
      {"another list takes its name while it is written", then::taken_over, false},
  };
  for (const created_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.what == then::appears_as_device && !running_as_root()) continue;  // only root makes one
    unlink(list.c_str());
    unlink(target.c_str());
    if (c.through_a_link) {
      ASSERT_EQ(symlink("target.dat", list.c_str()), 0);
    }
    load_new_table();
    static then g_what;
    g_what = c.what;
    g_just_created = false;
    pid_t child = fork();
    if (child == 0) {
      alarm(10);
      slist_sys.renameat2 = [](int, const char*, int, const char*, unsigned) {
        return errno = EPERM, -1;
      };
      slist_sys.openat = [](int dir_fd, const char* path, int flags, mode_t mode) -> int {
        if ((flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
        if (g_list == path && (flags & O_CREAT) != 0) {
          if (g_what == then::appears_first) write_file(g_list, kOther);
          if (g_what == then::appears_locked) {
            g_creating = open(g_list.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            EXPECT_EQ(flock(g_creating, LOCK_EX), 0);
          }
          if (g_what == then::appears_as_device) {
            // A node of the test's own, for the device that discards what is written.
            EXPECT_EQ(mknod(g_target.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
          }
        }
        g_just_created = g_list == path && (flags & O_CREAT) != 0;
        return slist_sys_real.openat(dir_fd, path, flags, mode);
      };
      slist_sys.fstat = [](int fd, struct stat* st) {
        if (g_what == then::look_fails && g_just_created) {
          g_just_created = false;
          return errno = EIO, -1;
        }
        return slist_sys_real.fstat(fd, st);
      };
      slist_sys.ftruncate = [](int fd, off_t length) {
        if (length > 0) write_file(g_list + ".locked", lockable(g_list) ? "no" : "yes");
        if (g_what == then::cannot_grow && length > 0) return errno = EFBIG, -1;
        return slist_sys_real.ftruncate(fd, length);
      };
      slist_sys.pwrite = [](int fd, const void* buf, size_t size, off_t offset) -> ssize_t {
        write_file(g_list + ".seen", std::to_string(std::filesystem::file_size(g_list)));
        if (g_what == then::write_fails) {
          // Half the list goes in, then the disk is full.
          return offset > 0 ? (errno = ENOSPC, -1) : slist_sys_real.pwrite(fd, buf, size / 2, 0);
        }
        if (g_what == then::is_signalled) raise(SIGTERM);
        if (g_what == then::taken_over && offset == 0) {
          write_file(g_list + ".other", kOther);
          EXPECT_EQ(rename((g_list + ".other").c_str(), g_list.c_str()), 0);
        }
        return slist_sys_real.pwrite(fd, buf, size, offset);
      };
      _exit(slist_save(g_list.c_str()) == 32 ? 32 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.what == then::is_signalled) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
      EXPECT_TRUE(same_image(read_file(list), kNew)) << "whole before the request was let in";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 32);
    }
    const bool anothers = c.what == then::appears_first || c.what == then::appears_locked ||
                          c.what == then::appears_as_device || c.what == then::taken_over;
    if (c.what == then::appears_first || c.what == then::taken_over) {
      EXPECT_TRUE(same_image(read_file(list), kOther));
    } else if (c.what == then::appears_locked) {
      EXPECT_EQ(read_file(list), "") << "left to the program creating it";
    } else if (c.what == then::appears_as_device) {
      struct stat st {};
      EXPECT_TRUE(lstat(target.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) << "the device stays";
    }
    if (!anothers) {
      EXPECT_EQ(read_file(list + ".locked"), "yes") << "locked before it grows";
    }
    if (c.what == then::write_fails) {
      EXPECT_EQ(read_file(list + ".seen"), "12000") << "a whole list's length before the write";
    }
    if (c.what == then::write_fails || c.what == then::look_fails) {
      EXPECT_NE(access(list.c_str(), F_OK), 0) << "no list, as before";
    }
    if (c.through_a_link) {
      if (!anothers) {
        EXPECT_NE(access(target.c_str(), F_OK), 0) << "the file the link points to is gone again";
      }
      EXPECT_EQ(link_target(list), "target.dat") << "and the link stays";
    }
    for (const char* extra : {".seen", ".locked"}) unlink((list + extra).c_str());
    unlink(list.c_str());
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
  }
}

// Where the list created in place cannot be taken back (an append-only
// directory), a failed write leaves it all free, which loads as no list.
TEST_F(Replacement, NewListThatCannotBeTakenBackIsLeftAllFree) {
  if (!running_as_root()) GTEST_SKIP() << "only root may make a directory append-only";
  {
    DirectoryFlags append_only(dir.path(), FS_APPEND_FL);
    if (!append_only.ok()) GTEST_SKIP() << "this file system has no append-only directories";
    load_new_table();
    SysFaults faults;
    faults.refuse_unnamed_files();
    // Half the list goes in, then the disk fails.
    slist_sys.pwrite = [](int fd, const void* buf, size_t size, off_t offset) -> ssize_t {
      if (offset > 0) return errno = EIO, -1;
      return slist_sys_real.pwrite(fd, buf, size / 2, offset);
    };
    EXPECT_EQ(slist_save(list.c_str()), 32);
    slist_sys = slist_sys_real;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
  }
  EXPECT_TRUE(same_image(read_file(list), std::string(12000, '\0')));
  EXPECT_EQ(slist_load(list.c_str()), 0);
  EXPECT_EQ(slist_get_key(7), 0u);
}

// And a list that another program creates there just before this save
// creates its own is theirs: the save fails as for any list that changed.
TEST_F(Replacement, ListAppearingInAnAppendOnlyDirectoryIsAnothers) {
  if (!running_as_root()) GTEST_SKIP() << "only root may make a directory append-only";
  static std::string g_list;
  g_list = list;
  {
    DirectoryFlags append_only(dir.path(), FS_APPEND_FL);
    if (!append_only.ok()) GTEST_SKIP() << "this file system has no append-only directories";
    load_new_table();
    slist_sys.openat = [](int dir_fd, const char* path, int flags, mode_t mode) -> int {
      if ((flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
      if (g_list == path && (flags & O_EXCL) != 0) write_file(g_list, kOther);
      return slist_sys_real.openat(dir_fd, path, flags, mode);
    };
    EXPECT_EQ(slist_save(list.c_str()), 32);
    slist_sys = slist_sys_real;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
  }
  EXPECT_TRUE(same_image(read_file(list), kOther));
}

TEST_P(ReplacementOnEachPath, InPlaceWriteFailingPartWayDoesNotEmptyTheFile) {
  write_file(list, kOld);
  slist_sys.openat = [](int dir_fd, const char* path, int flags, mode_t mode) -> int {
    if (creates_file(flags)) {
      errno = EPERM;
      return -1;
    }
    return slist_sys_real.openat(dir_fd, path, flags, mode);
  };
  slist_sys.pwrite = [](int fd, const void* buf, size_t size, off_t offset) -> ssize_t {
    if (size < kFileSize) {
      errno = ENOSPC;
      return -1;
    }
    return slist_sys_real.pwrite(fd, buf, 4000, offset);
  };
  EXPECT_EQ(save(list), 32);
  EXPECT_EQ(errno, ENOSPC) << strerror(errno);
  EXPECT_EQ(slist_save_left(), SLIST_LEFT_PART_WRITTEN);
  EXPECT_TRUE(same_image(read_file(list), kNew.substr(0, 4000) + kOld.substr(4000)));
}

// Only a pipe or a device may lack fsync; a regular file that cannot be
// synced has not been saved.
TEST_P(ReplacementOnEachPath, InPlaceRewriteOfARegularFileThatCannotBeSyncedFails) {
  write_file(list, kOld);
  ASSERT_EQ(link(list.c_str(), (dir / "second").c_str()), 0);  // so it is rewritten in place
  for (int error : {EINVAL, EROFS, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    static int fsync_error;
    fsync_error = error;
    slist_sys.fsync = [](int) { return errno = fsync_error, -1; };
    EXPECT_EQ(save(list), 32);
    EXPECT_EQ(errno, error) << strerror(errno);
    EXPECT_EQ(slist_save_left(), SLIST_LEFT_PART_WRITTEN) << "written, but not known to be kept";
  }
}

TEST_F(Replacement, FileThatIsNotRegularIsWrittenInPlaceNeverRenamedOver) {
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("pipe", list.c_str()), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Deadline deadline(10);
  EXPECT_EQ(save(list), 0) << "a pipe cannot be synced, which is no failure";
  std::string received(kFileSize + 1, '\0');
  EXPECT_EQ(read(reader, received.data(), received.size()), static_cast<ssize_t>(kFileSize));
  close(reader);
  received.resize(kFileSize);
  EXPECT_TRUE(same_image(received, kNew));
  EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"pipe", "slist.dat"}));
}

// A list rewritten in place that another program renames away, or whose
// link's target it removes, while the new bytes go in: no name leads to
// what was written, so the save has failed.
TEST_P(ReplacementOnEachPath, ListRewrittenInPlaceThatNoNameLeadsToIsNotSaved) {
  static std::string g_list;
  static std::string g_real;
  g_list = list;
  for (bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "its link's target removed" : "another list renamed over it");
    unlink(list.c_str());
    g_real = through_link ? dir / "real.dat" : list;
    write_file(g_real, kOld);
    if (through_link) {
      ASSERT_EQ(symlink("real.dat", list.c_str()), 0);
    }
    ASSERT_EQ(link(g_real.c_str(), (dir / "second").c_str()), 0);  // so it is rewritten in place
    slist_sys.ftruncate = [](int fd, off_t length) {
      if (g_real == g_list) {
        write_file(g_list + ".other", kOther);
        EXPECT_EQ(rename((g_list + ".other").c_str(), g_list.c_str()), 0);
      } else {
        EXPECT_EQ(unlink(g_real.c_str()), 0);
      }
      return slist_sys_real.ftruncate(fd, length);
    };
    EXPECT_EQ(save(list), 32);
    EXPECT_EQ(errno, ESTALE) << strerror(errno);
    EXPECT_EQ(slist_save_left(), SLIST_LEFT_AS_IT_WAS) << "what the name leads to is untouched";
    slist_sys = slist_sys_real;
    EXPECT_TRUE(same_image(read_file(dir / "second"), kNew)) << "written where no one looks";
    if (!through_link) {
      EXPECT_TRUE(same_image(read_file(list), kOther));
    }
    unlink((dir / "second").c_str());
    unlink(g_real.c_str());
  }
}

// A pipe whose reader is slow gets the whole list: the save writes with
// blocking writes once it has opened the pipe (without waiting) for them.
TEST_F(Replacement, SlowReaderOfAPipeGetsTheWholeList) {
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  int reader = open(list.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);  // smaller than the list
  std::string received;
  std::thread slow([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[1000];
    for (int idle = 0; received.size() < kFileSize && idle < 2000;) {
      ssize_t n = read(reader, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } else {
        ++idle;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  Deadline deadline(10);
  EXPECT_EQ(save(list), 0);
  slow.join();
  close(reader);
  EXPECT_TRUE(same_image(received, kNew));
}

// No open waits for the other end of a FIFO: with nothing behind it, the
// load finds a short file and the save cannot open it, both at once.
TEST_F(Replacement, FifoWithNothingBehindItNeverBlocks) {
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  Deadline deadline(10);  // a blocked open ends the test with SIGALRM
  EXPECT_EQ(slist_load(list.c_str()), -1) << "no writer";
  EXPECT_EQ(save(list), -1) << "no reader";
}

// Its directory would let a new file be renamed over it, but the list's own
// permission bits say no.
TEST_F(Replacement, FileThatMayNotBeWrittenIsNotReplaced) {
  write_file(list, kOld);
  ASSERT_EQ(chmod(list.c_str(), 0444), 0);
  give_to_unprivileged_user(list);
  give_to_unprivileged_user(dir.path());
  pid_t pid = fork();
  if (pid == 0) {
    // Root may write any file; the save runs as the unprivileged user.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
                           setuid(kUnprivilegedId) != 0)) {
      _exit(2);
    }
    _exit(slist_save(list.c_str()) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save gives -1";
  EXPECT_TRUE(same_image(read_file(list), kOld));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
}

// The name a temporary file takes (to be renamed, when it has none, or from
// the start where the file system has no unnamed files) may be in use.
TEST_P(ReplacementOnEachPath, TemporaryNameInUseIsSkipped) {
  static int clashes;
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    write_file(list, kOld);
    clashes = 0;
    slist_sys = slist_sys_real;
    if (unnamed) {
      slist_sys.linkat = [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
        if (clashes++ < 3) return errno = EEXIST, -1;
        return slist_sys_real.linkat(from_dir, from, to_dir, to, flags);
      };
    } else {
      slist_sys.openat = [](int dir_fd, const char* path, int flags, mode_t mode) -> int {
        if ((flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
        if ((flags & O_EXCL) != 0 && clashes++ < 3) return errno = EEXIST, -1;
        return slist_sys_real.openat(dir_fd, path, flags, mode);
      };
    }
    EXPECT_EQ(save(list), 0);
    EXPECT_EQ(clashes, 4);
    EXPECT_TRUE(same_image(read_file(list), kNew));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
  }
}

// A file system without unnamed temporary files gets a named one, for a new
// list and for an existing one alike.
TEST_P(ReplacementOnEachPath, NamedTemporaryFileWhereUnnamedOnesAreNotSupported) {
  slist_sys.openat = [](int dir_fd, const char* path, int flags, mode_t mode) -> int {
    if ((flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
    return slist_sys_real.openat(dir_fd, path, flags, mode);
  };
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing list" : "new list");
    if (existing) write_file(list, kOld);
    EXPECT_EQ(save(list), 0);
    EXPECT_TRUE(same_image(read_file(list), kNew));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
  }
}

// A kernel before 6.10 lets only a privileged process link a descriptor
// (AT_EMPTY_PATH), and without /proc no other way is left to give an
// unnamed file a name: the save starts again with a named temporary file,
// which gets the old file's mode like the first.
TEST_P(ReplacementOnEachPath, UnnamedFileThatCannotBeNamedGivesWayToANamedOne) {
  static int g_named_creations;
  g_named_creations = 0;
  slist_sys.linkat = [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if ((flags & AT_EMPTY_PATH) != 0 || std::strncmp(from, "/proc/", 6) == 0) {
      return errno = ENOENT, -1;
    }
    return slist_sys_real.linkat(from_dir, from, to_dir, to, flags);
  };
  slist_sys.openat = [](int dir_fd, const char* path, int flags, mode_t mode) -> int {
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) ++g_named_creations;
    return slist_sys_real.openat(dir_fd, path, flags, mode);
  };
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing list" : "new list");
    if (existing) {
      write_file(list, kOld);
      ASSERT_EQ(chmod(list.c_str(), 0640), 0);
    }
    const ino_t before = existing ? stat_of(list).st_ino : 0;
    g_named_creations = 0;
    EXPECT_EQ(save(list), 0);
    EXPECT_EQ(g_named_creations, 1);
    EXPECT_TRUE(same_image(read_file(list), kNew));
    EXPECT_NE(stat_of(list).st_ino, before) << "replaced, not rewritten in place";
    if (existing) {
      EXPECT_EQ(stat_of(list).st_mode & 07777, 0640u);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
  }
}

// Where the file system can neither make unnamed files nor rename without
// replacing, a new list still never replaces a list that appeared while it
// was written: it is linked in place, which a file there refuses.
TEST_P(ReplacementOnEachPath, NewListNeverReplacesAFileThatAppearedWithoutNoReplace) {
  static std::string g_appearing;
  for (bool appears : {false, true}) {
    SCOPED_TRACE(appears ? "a list appears meanwhile" : "nothing appears");
    unlink(list.c_str());
    g_appearing = appears ? list : "";
    SysFaults faults;
    faults.refuse_unnamed_files();
    slist_sys.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                             unsigned flags) {
      if ((flags & RENAME_NOREPLACE) == 0)
        return slist_sys_real.renameat2(from_dir, from, to_dir, to, flags);
      if (!g_appearing.empty()) write_file(g_appearing, kOther);
      return errno = EINVAL, -1;
    };
    EXPECT_EQ(save(list), appears ? 32 : 0);
    EXPECT_TRUE(same_image(read_file(list), appears ? kOther : kNew));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
  }
}

TEST_P(ReplacementOnEachPath, AnyNameThatFitsCanBeSaved) {
  for (size_t length : {size_t{241}, size_t{242}, size_t{NAME_MAX}}) {
    SCOPED_TRACE(length);
    const std::string name = dir / std::string(length, 'n');
    for (bool existing : {false, true}) {
      EXPECT_EQ(save(name), 0) << (existing ? "replaced" : "created");
      EXPECT_TRUE(same_image(read_file(name), kNew));
    }
    EXPECT_EQ(slist_load(name.c_str()), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{std::string(length, 'n')});
    unlink(name.c_str());
  }
  // No program gets past its hold of such a name; a library caller's save
  // of it is refused at once.
  EXPECT_EQ(Replacement::save(dir / std::string(NAME_MAX + 1, 'n')), -1)
      << "a name too long for any file";
}

// A list bound over its name (a mount point, as a container is given one
// file) cannot be renamed over: it is rewritten in place, and the file bound
// there gets the new list. In a mount namespace of its own, so that nothing
// is left mounted whatever happens.
TEST_F(Replacement, ListThatIsAMountPointIsRewrittenInPlace) {
  if (!running_as_root()) GTEST_SKIP() << "only root may bind a file over another";
  const std::string bound = dir / "bound.dat";
  write_file(bound, kOld);
  write_file(list, "");
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(bound.c_str(), list.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      _exit(99);
    }
    if (slist_load(list.c_str()) != 0) _exit(10);
    slist_table[1].key = 0x12u;
    _exit(slist_save(list.c_str()) == 0 ? 0 : 20);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "this system does not let root bind a file";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(
      same_image(read_file(bound), list_image({{1, {0x12u, 0x1u, 1}}, {2, {0x22u, 0x2u, 2}}})));
  EXPECT_EQ(read_file(list), "") << "the name's own file, under the mount, is untouched";
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"bound.dat", "slist.dat"}));
}

TEST_F(Replacement, NullOrEmptyNameIsRefusedAtOnce) {
  const std::string before = read_file(source / "new.dat");
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  SysFaults faults;
  EXPECT_EQ(slist_save(nullptr), -1);
  EXPECT_EQ(slist_save(""), -1);
  EXPECT_EQ(slist_load(nullptr), -1);
  EXPECT_EQ(slist_load(""), -1);
  EXPECT_EQ(faults.calls(), 0) << "not even an open is tried";
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(dir.names().empty()) << "nothing is created";
  EXPECT_EQ(slist_table[7].key, 0x77u) << "the table is untouched";
}

// What can happen to the list between a load and a save, and what the save
// must then leave alone.
struct change_case {
  const char* name;
  bool exists_at_load;
  std::function<void(const TempDir& dir, const std::string& list)> change;
  std::string expected;  // the list's bytes afterwards; "" for no file
};

std::vector<change_case> change_cases() {
  return {
      {"another writer renamed a new list over it", true,
       [](const TempDir& dir, const std::string& list) {
         write_file(dir / "writer.tmp", kOther);
         ASSERT_EQ(rename((dir / "writer.tmp").c_str(), list.c_str()), 0);
       },
       kOther},
      {"it was rewritten in place, longer", true,
       [](const TempDir&, const std::string& list) { write_file(list, kOther + "x"); },
       kOther + "x"},
      {"it was rewritten in place, same size, later", true,
       [](const TempDir&, const std::string& list) {
         write_file(list, kOther);
         timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, list.c_str(), later, 0), 0);
       },
       kOther},
      // As `touch -r` does, or a file system whose time stamps count whole
      // seconds: the time says nothing, the bytes do.
      {"it was rewritten in place, same size, its time put back", true,
       [](const TempDir&, const std::string& list) { rewrite_keeping_time(list, kOther); }, kOther},
      {"it was removed", true,
       [](const TempDir&, const std::string& list) { unlink(list.c_str()); }, ""},
      {"its name became a link to another file", true,
       [](const TempDir& dir, const std::string& list) {
         write_file(dir / "victim", kOther);
         ASSERT_EQ(symlink("victim", (dir / "link.tmp").c_str()), 0);
         ASSERT_EQ(rename((dir / "link.tmp").c_str(), list.c_str()), 0);
       },
       kOther},
      {"there was none, and one was made", false,
       [](const TempDir&, const std::string& list) { write_file(list, kOther); }, kOther},
  };
}

void expect_change_is_kept(const change_case& c, bool saved_first, bool two_names,
                           const std::string& old, const TempDir& dir, const std::string& list) {
  std::filesystem::remove_all(list);
  std::filesystem::remove_all(dir / "victim");
  std::filesystem::remove_all(dir / "second.dat");
  if (c.exists_at_load) write_file(list, old);
  if (two_names) {
    ASSERT_EQ(link(list.c_str(), (dir / "second.dat").c_str()), 0);
  }
  ASSERT_EQ(slist_load(list.c_str()), 0);
  if (saved_first) {
    ASSERT_EQ(slist_save(list.c_str()), 0);
  }
  c.change(dir, list);
  {
    SysFaults faults;
    errno = 0;
    EXPECT_EQ(slist_save(list.c_str()), SLIST_ERROR);
    EXPECT_EQ(errno, ESTALE) << "the caller can tell a change from a failure: " << strerror(errno);
    EXPECT_EQ(slist_save_left(), SLIST_LEFT_AS_IT_WAS);
    EXPECT_EQ(faults.renames(), 0) << "found before their list is swapped out, even for an instant";
  }
  if (c.expected.empty()) {
    EXPECT_NE(access(list.c_str(), F_OK), 0) << "no file is made where one has gone";
  } else {
    EXPECT_TRUE(same_image(read_file(list), c.expected));
  }
  for (const std::string& name : dir.names()) {
    EXPECT_FALSE(name.ends_with(".tmp")) << "the temporary file is removed: " << name;
  }
  // A new load sees the change, and its save goes through.
  ASSERT_NE(slist_load(list.c_str()), 32);
  EXPECT_EQ(slist_save(list.c_str()), 0);
}

// Each change, made after a load, or after a save that followed the load
// (which the next save must then find), to a list with one name (replaced
// by a rename) or two (rewritten in place), holding entries or none (whose
// bytes are remembered without a copy).
TEST_F(Replacement, ListChangedSinceItsLoadIsNotReplaced) {
  const std::string free_list(kFileSize, '\0');
  for (const change_case& c : change_cases()) {
    for (const std::string* old : {&kOld, &free_list}) {
      for (bool saved_first : {false, true}) {
        for (bool two_names : {false, true}) {
          if (two_names && !c.exists_at_load) continue;
          SCOPED_TRACE(testing::Message() << c.name << (old == &kOld ? "" : ", every entry free")
                                          << (saved_first ? ", after a save" : "")
                                          << (two_names ? ", with two names" : ""));
          expect_change_is_kept(c, saved_first, two_names, *old, dir, list);
        }
      }
    }
  }
}

// Another writer's rename can land between any check and the rename that
// follows it. These put it exactly there: just before the exchange that puts
// the new list in place, and again just before the exchange that undoes it.
struct racing_writer {
  std::string list;
  std::vector<std::string> lists;  // renamed over the list before each exchange, in turn
  size_t exchanges = 0;
};
racing_writer g_writer;

int rename_with_a_writer_first(int from_dir, const char* from, int to_dir, const char* to,
                               unsigned flags) {
  if ((flags & RENAME_EXCHANGE) != 0 && g_writer.exchanges < g_writer.lists.size()) {
    const std::string tmp = g_writer.list + ".writer";
    write_file(tmp, g_writer.lists[g_writer.exchanges++]);
    EXPECT_EQ(rename(tmp.c_str(), g_writer.list.c_str()), 0);
  }
  return slist_sys_real.renameat2(from_dir, from, to_dir, to, flags);
}

TEST_F(Replacement, WriterThatRenamesJustBeforeTheExchangeKeepsItsList) {
  const std::string third = list_image({{9, {0x99u, 0x9u, 9}}});
  const std::string fourth = list_image({{4, {0x44u, 0x4u, 4}}});
  struct race_case {
    const char* name;
    std::vector<std::string> lists;
    std::string at_the_name;  // what the list's name holds afterwards
    std::string kept;         // what is kept under a name of its own, if anything
  };
  const std::vector<race_case> cases = {
      {"one writer", {kOther}, kOther, ""},
      // The second writer's list replaced ours before the exchange back, and
      // came out of it: it goes back in place, and the first writer's list,
      // which it replaced, is kept under a name that no save removes.
      {"a second writer during the undoing", {kOther, third}, third, kOther},
      // And a third before the next exchange: the newest goes back in place,
      // and the one it came out against is kept.
      {"two more renames during the undoing", {kOther, third, fourth}, fourth, third},
  };
  for (const race_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(list, kOld);
    ASSERT_EQ(slist_load(list.c_str()), 0);
    g_writer = {list, c.lists, 0};
    slist_sys.renameat2 = rename_with_a_writer_first;
    errno = 0;
    EXPECT_EQ(slist_save(list.c_str()), 32);
    EXPECT_EQ(errno, ESTALE) << strerror(errno);
    EXPECT_EQ(slist_save_left(), SLIST_LEFT_AS_IT_WAS) << "the writer's list is the list";
    slist_sys = slist_sys_real;
    EXPECT_TRUE(same_image(read_file(list), c.at_the_name)) << "the writer's list is not undone";
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
    if (c.kept.empty()) {
      EXPECT_EQ(slist_kept_file(), nullptr);
      EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
      continue;
    }
    ASSERT_NE(slist_kept_file(), nullptr);
    const std::string kept = slist_kept_file();
    EXPECT_TRUE(kept.starts_with("slist.dat.") && kept.ends_with(".kept")) << kept;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"slist.dat", kept}));
    EXPECT_TRUE(same_image(read_file(dir / kept), c.kept));
    unlink((dir / kept).c_str());
  }
}

// The directory of the loaded name is swapped for another, which holds a
// list of its own, while the new list is being written: the name now leads
// to that other list, so the save fails, and neither list is touched.
TEST_F(Replacement, DirectorySwappedBeforeTheExchangeLeavesBothListsAlone) {
  static std::string g_sub;
  g_sub = dir / "sub";
  ASSERT_EQ(mkdir(g_sub.c_str(), 0755), 0);
  const std::string name = g_sub + "/slist.dat";
  write_file(name, kOld);
  const ino_t inode = stat_of(name).st_ino;
  ASSERT_EQ(slist_load(name.c_str()), 0);
  slist_sys.fsync = [](int fd) {
    if (access((g_sub + ".old").c_str(), F_OK) != 0) {
      EXPECT_EQ(rename(g_sub.c_str(), (g_sub + ".old").c_str()), 0);
      EXPECT_EQ(mkdir(g_sub.c_str(), 0755), 0);
      write_file(g_sub + "/slist.dat", kOther);
    }
    return slist_sys_real.fsync(fd);
  };
  EXPECT_EQ(slist_save(name.c_str()), 32);
  slist_sys = slist_sys_real;
  EXPECT_TRUE(same_image(read_file(name), kOther));
  EXPECT_TRUE(same_image(read_file(g_sub + ".old/slist.dat"), kOld));
  EXPECT_EQ(stat_of(g_sub + ".old/slist.dat").st_ino, inode);
  EXPECT_EQ(names_in(g_sub), std::vector<std::string>{"slist.dat"});
  EXPECT_EQ(names_in(g_sub + ".old"), std::vector<std::string>{"slist.dat"});
}

// What another program changes about the list while a save is writing the
// new one (after the new file was made the old one's twin), or just before
// the exchange: the save would undo it, or leave a new name with the old
// list, so it fails instead, and the change stays; the next save keeps it.
// A change of owner, group, mode or names is seen even in the instant before
// the exchange, in what came out of it; other attributes and flags are seen
// by the change time just before.
TEST_F(Replacement, AttributesChangedDuringTheSaveAreNotUndone) {
  static std::function<void()> g_change;
  static bool g_changed;
  static bool g_at_exchange;
  struct during_case {
    const char* name;
    bool seen_at_exchange;
    std::function<void(const std::string& list)> change;
    std::function<void(const std::string& list)> check;
  };
  const std::string alias = dir / "alias.dat";
  const std::vector<during_case> cases = {
      {"its mode", true, [](const std::string& l) { ASSERT_EQ(chmod(l.c_str(), 0600), 0); },
       [](const std::string& l) { EXPECT_EQ(stat_of(l).st_mode & 07777, 0600u); }},
      {"a second name", true,
       [&](const std::string& l) { ASSERT_EQ(link(l.c_str(), alias.c_str()), 0); },
       [&](const std::string& l) {
         EXPECT_EQ(stat_of(alias).st_ino, stat_of(l).st_ino);
         EXPECT_TRUE(same_image(read_file(alias), read_file(l)));
       }},
      {"an attribute", false,
       [](const std::string& l) { ASSERT_EQ(setxattr(l.c_str(), "user.late", "1", 1, 0), 0); },
       [](const std::string& l) { EXPECT_EQ(attribute_of(l, "user.late"), "1"); }},
      {"a flag", false,
       [](const std::string& l) {
         const int flags = flags_of(l);
         ASSERT_GE(flags, 0);
         ASSERT_TRUE(set_flags_of(l, flags | FS_NODUMP_FL));
       },
       [](const std::string& l) { EXPECT_NE(flags_of(l) & FS_NODUMP_FL, 0); }},
  };
  auto change_once = [] {
    if (!g_changed) {
      g_changed = true;
      g_change();
    }
  };
  static void (*g_change_once)() = change_once;
  slist_sys.fsync = [](int fd) {
    if (!g_at_exchange) g_change_once();
    return slist_sys_real.fsync(fd);
  };
  slist_sys.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                           unsigned flags) {
    if (g_at_exchange && (flags & RENAME_EXCHANGE) != 0) g_change_once();
    return slist_sys_real.renameat2(from_dir, from, to_dir, to, flags);
  };
  for (bool at_exchange : {false, true}) {
    for (const during_case& c : cases) {
      if (at_exchange && !c.seen_at_exchange) continue;
      SCOPED_TRACE(testing::Message() << c.name << (at_exchange ? ", at the exchange" : ""));
      unlink(alias.c_str());
      write_file(list, kOld);
      ASSERT_EQ(chmod(list.c_str(), 0644), 0);
      const ino_t inode = stat_of(list).st_ino;
      ASSERT_EQ(slist_load(list.c_str()), 0);
      g_changed = false;
      g_at_exchange = at_exchange;
      g_change = [&] { c.change(list); };
      EXPECT_EQ(slist_save(list.c_str()), 32);
      EXPECT_TRUE(g_changed);
      EXPECT_EQ(stat_of(list).st_ino, inode) << "the changed list is still in place";
      EXPECT_TRUE(same_image(read_file(list), kOld));
      c.check(list);
      EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
      // The next save starts from the list as it now is.
      ASSERT_EQ(slist_load(list.c_str()), 0);
      EXPECT_EQ(slist_save(list.c_str()), 0);
      c.check(list);
    }
  }
}

// A writer that rewrites the list in place, keeping its size and time, can
// do so just after the save has read the list back, right before the
// exchange: what comes out of the exchange is read back too, and put back.
TEST_F(Replacement, WriterThatRewritesInPlaceJustBeforeTheExchangeKeepsItsList) {
  static std::string g_list;
  static bool g_written;
  g_list = list;
  g_written = false;
  write_file(list, kOld);
  const ino_t inode = stat_of(list).st_ino;
  ASSERT_EQ(slist_load(list.c_str()), 0);
  slist_sys.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                           unsigned flags) {
    if ((flags & RENAME_EXCHANGE) != 0 && !g_written) {
      g_written = true;
      rewrite_keeping_time(g_list, kOther);
    }
    return slist_sys_real.renameat2(from_dir, from, to_dir, to, flags);
  };
  EXPECT_EQ(slist_save(list.c_str()), 32);
  slist_sys = slist_sys_real;
  EXPECT_TRUE(same_image(read_file(list), kOther));
  EXPECT_EQ(stat_of(list).st_ino, inode) << "the writer's file itself is back in place";
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
  EXPECT_EQ(slist_kept_file(), nullptr);
}

// The exchange is undone, and in the instant before the exchange back a
// writer rewrites, by the list's name, the new file that then holds the
// list's place: that file comes out as another's list, and is kept, not
// removed.
TEST_F(Replacement, NewFileWrittenToDuringTheUndoIsKept) {
  static std::string g_list;
  static int g_exchanges;
  g_list = list;
  g_exchanges = 0;
  const std::string third = list_image({{9, {0x99u, 0x9u, 9}}});
  static const std::string* g_third = &third;
  write_file(list, kOld);
  const ino_t inode = stat_of(list).st_ino;
  ASSERT_EQ(slist_load(list.c_str()), 0);
  slist_sys.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                           unsigned flags) {
    if ((flags & RENAME_EXCHANGE) != 0) {
      ++g_exchanges;
      rewrite_keeping_time(g_list, g_exchanges == 1 ? kOther : *g_third);
    }
    return slist_sys_real.renameat2(from_dir, from, to_dir, to, flags);
  };
  EXPECT_EQ(slist_save(list.c_str()), 32);
  slist_sys = slist_sys_real;
  EXPECT_EQ(g_exchanges, 2);
  EXPECT_TRUE(same_image(read_file(list), kOther));
  EXPECT_EQ(stat_of(list).st_ino, inode);
  ASSERT_NE(slist_kept_file(), nullptr);
  const std::string kept = slist_kept_file();
  EXPECT_TRUE(same_image(read_file(dir / kept), third));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"slist.dat", kept}));
}

// The exchange back fails once: it is tried again, and the writer's list is
// back in place as if nothing had failed.
TEST_F(Replacement, UndoThatFailsOnceIsTriedAgain) {
  static int g_failures;
  g_failures = 1;
  write_file(list, kOld);
  ASSERT_EQ(slist_load(list.c_str()), 0);
  g_writer = {list, {kOther}, 0};
  slist_sys.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                           unsigned flags) {
    if ((flags & RENAME_EXCHANGE) != 0 && g_writer.exchanges == g_writer.lists.size() &&
        g_failures > 0) {
      --g_failures;
      return errno = EIO, -1;  // the exchange back
    }
    return rename_with_a_writer_first(from_dir, from, to_dir, to, flags);
  };
  EXPECT_EQ(slist_save(list.c_str()), 32);
  EXPECT_EQ(slist_save_left(), SLIST_LEFT_AS_IT_WAS) << "the writer's list is back in place";
  slist_sys = slist_sys_real;
  EXPECT_EQ(g_failures, 0);
  EXPECT_TRUE(same_image(read_file(list), kOther));
  EXPECT_EQ(slist_kept_file(), nullptr);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
}

// The exchange back keeps failing: the new list stays in place, and the
// writer's list, which came out, is kept and named rather than left under a
// temporary name or removed.
TEST_F(Replacement, WriterWhoseListCannotBePutBackFindsItKept) {
  write_file(list, kOld);
  ASSERT_EQ(slist_load(list.c_str()), 0);
  ASSERT_EQ(slist_set_key(1, 0x12u), 0);
  g_writer = {list, {kOther}, 0};
  slist_sys.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                           unsigned flags) {
    if ((flags & RENAME_EXCHANGE) != 0 && g_writer.exchanges == g_writer.lists.size()) {
      return errno = EIO, -1;  // the exchange back
    }
    return rename_with_a_writer_first(from_dir, from, to_dir, to, flags);
  };
  EXPECT_EQ(slist_save(list.c_str()), 32);
  EXPECT_EQ(errno, ESTALE) << strerror(errno);
  EXPECT_EQ(slist_save_left(), SLIST_LEFT_NEW_LIST) << "the new list holds the list's place";
  slist_sys = slist_sys_real;
  EXPECT_TRUE(
      same_image(read_file(list), list_image({{1, {0x12u, 0x1u, 1}}, {2, {0x22u, 0x2u, 2}}})));
  ASSERT_NE(slist_kept_file(), nullptr);
  const std::string kept = slist_kept_file();
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"slist.dat", kept}));
  EXPECT_TRUE(same_image(read_file(dir / kept), kOther));
  write_file(list, kOld);
  ASSERT_EQ(slist_load(list.c_str()), 0);
  ASSERT_EQ(slist_save(list.c_str()), 0);
  EXPECT_EQ(slist_kept_file(), nullptr) << "a later save does not name it again";
  EXPECT_TRUE(same_image(read_file(dir / kept), kOther)) << "nor removes it";
}

// Where the directory gives the writer's list no name of its own either,
// it is named where it is, under the temporary name, for its owner to move.
TEST_F(Replacement, WriterWhoseListCanBeGivenNoNameIsNamedWhereItIs) {
  write_file(list, kOld);
  ASSERT_EQ(slist_load(list.c_str()), 0);
  g_writer = {list, {kOther}, 0};
  slist_sys.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                           unsigned flags) {
    if ((flags & RENAME_EXCHANGE) != 0 && g_writer.exchanges == g_writer.lists.size()) {
      return errno = EIO, -1;  // the exchange back
    }
    if (std::string_view(to).ends_with(".kept")) return errno = EPERM, -1;
    return rename_with_a_writer_first(from_dir, from, to_dir, to, flags);
  };
  slist_sys.linkat = [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if (std::string_view(to).ends_with(".kept")) return errno = EPERM, -1;
    return slist_sys_real.linkat(from_dir, from, to_dir, to, flags);
  };
  EXPECT_EQ(slist_save(list.c_str()), 32);
  EXPECT_EQ(slist_save_left(), SLIST_LEFT_NEW_LIST);
  slist_sys = slist_sys_real;
  ASSERT_NE(slist_kept_file(), nullptr);
  const std::string kept = slist_kept_file();
  EXPECT_TRUE(kept.ends_with(".tmp")) << kept;
  EXPECT_TRUE(same_image(read_file(dir / kept), kOther));
}

// A file system that cannot exchange two names gets a check just before a
// plain rename.
TEST_F(Replacement, WithoutExchangeTheEntryIsCheckedBeforeTheRename) {
  slist_sys.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                           unsigned flags) {
    if ((flags & RENAME_EXCHANGE) != 0) return errno = EINVAL, -1;
    return slist_sys_real.renameat2(from_dir, from, to_dir, to, flags);
  };
  write_file(list, kOld);
  ASSERT_EQ(slist_load(list.c_str()), 0);
  EXPECT_EQ(slist_save(list.c_str()), 0);
  EXPECT_TRUE(same_image(read_file(list), kOld));
  write_file(dir / "writer.tmp", kOther);
  ASSERT_EQ(rename((dir / "writer.tmp").c_str(), list.c_str()), 0);
  EXPECT_EQ(slist_save(list.c_str()), 32);
  EXPECT_TRUE(same_image(read_file(list), kOther));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"slist.dat"});
}

TEST_F(Replacement, FileJustSavedIsTheOneTheNextSaveExpects) {
  write_file(list, kOld);
  ASSERT_EQ(slist_load(list.c_str()), 0);
  EXPECT_EQ(slist_save(list.c_str()), 0);
  EXPECT_EQ(slist_save(list.c_str()), 0) << "the file it wrote is still there, unchanged";
  write_file(list, kOther + "x");
  EXPECT_EQ(slist_save(list.c_str()), 32) << "and a change to it is seen";
  EXPECT_TRUE(same_image(read_file(list), kOther + "x"));
}

TEST_F(Replacement, NameThatWasNotLoadedIsNotChecked) {
  write_file(list, kOld);
  ASSERT_EQ(slist_load(list.c_str()), 0);
  const std::string other = dir / "other.dat";
  write_file(other, kOther);
  EXPECT_EQ(slist_save(other.c_str()), 0);
  EXPECT_TRUE(same_image(read_file(other), kOld));
}

// Runs `save` in a child process with `faults` set up at call `n`, and
// returns how the child ended.
struct child_end {
  bool exited;
  int code;  // exit status, or the signal that ended it
};

child_end in_child(int n, const std::function<void(SysFaults&, int)>& arm,
                   const std::function<int()>& save_call, bool unnamed_files = true) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(10);  // a save that hangs ends with SIGALRM, which fails the test
    SysFaults faults;
    if (!unnamed_files) faults.refuse_unnamed_files();
    arm(faults, n);
    _exit(save_call() == 0 ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  return {false, WTERMSIG(status)};
}

// The calls a clean save makes, by name.
std::vector<std::string> trace_of_save(const std::function<int()>& save_call,
                                       bool unnamed_files = true) {
  SysFaults faults;
  if (!unnamed_files) faults.refuse_unnamed_files();
  EXPECT_EQ(save_call(), 0);
  return faults.trace();
}

// The process dies at each system call of a save in turn. Whatever point it
// reaches, the list file is whole: the old bytes or the new ones. The new
// contents have no name until just before they take the list's place, so
// only a death in that instant can leave a temporary file, holding the whole
// new list or, just after the exchange, the old one. A later save still
// works.
TEST_P(ReplacementOnEachPath, CrashAtAnyCallLeavesTheOldFileOrTheNew) {
  int crash_points = 0;
  auto save_list = [&] { return save(list); };
  for (bool existing : {true, false}) {
    auto prepare = [&] {
      for (const std::string& name : temporary_files(dir)) unlink((dir / name).c_str());
      if (existing)
        write_file(list, kOld);
      else
        unlink(list.c_str());
    };
    prepare();
    const std::vector<std::string> calls = trace_of_save(save_list);
    for (size_t n = 1; n <= calls.size(); ++n) {
      SCOPED_TRACE(testing::Message() << (existing ? "existing" : "new") << " file, killed at call "
                                      << n << " (" << calls[n - 1] << ")");
      prepare();
      child_end end = in_child(
          static_cast<int>(n), [](SysFaults& f, int at) { f.die_at_call(at); }, save_list);
      ASSERT_TRUE(end.exited);
      ASSERT_EQ(end.code, kDiedAtCall);
      ++crash_points;
      if (access(list.c_str(), F_OK) == 0) {
        std::string bytes = read_file(list);
        EXPECT_TRUE(bytes == (existing ? kOld : kNew) || bytes == kNew);
      } else {
        EXPECT_FALSE(existing) << "the list file vanished";
      }
      // Named by the link just before the exchange, and removed, holding the
      // old list by then, just after it.
      const auto link = std::find(calls.begin(), calls.end(), "linkat");
      const auto exchange = std::find(calls.begin(), calls.end(), "renameat2");
      const auto removal = std::find(exchange, calls.end(), "unlinkat");
      const auto killed_at = calls.begin() + static_cast<std::ptrdiff_t>(n - 1);
      const bool named = existing && killed_at > link && killed_at <= removal;
      std::vector<std::string> left = temporary_files(dir);
      EXPECT_EQ(left.size(), named ? 1u : 0u);
      for (const std::string& name : left) {
        EXPECT_TRUE(same_image(read_file(dir / name), killed_at <= exchange ? kNew : kOld));
      }
      EXPECT_EQ(save(list), 0) << "a leftover temporary file does not stop the next save";
      EXPECT_TRUE(same_image(read_file(list), kNew));
    }
  }
  EXPECT_GT(crash_points, 20);
}

// A signal that would end the process arrives at each call of a save in
// turn. It waits while a temporary file exists, so the process ends either
// before the save made one or after the save is done, and leaves none.
TEST_P(ReplacementOnEachPath, SignalAtAnyCallLeavesNoTemporaryFile) {
  int points = 0;
  for (bool unnamed : {true, false}) {
    auto save_list = [&] { return save(list); };
    write_file(list, kOld);
    const std::vector<std::string> calls = trace_of_save(save_list, unnamed);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      for (size_t n = 1; n <= calls.size(); ++n) {
        SCOPED_TRACE(testing::Message()
                     << (unnamed ? "unnamed" : "named") << " temporary file, " << strsignal(signal)
                     << " at call " << n << " (" << calls[n - 1] << ")");
        write_file(list, kOld);
        child_end end = in_child(
            static_cast<int>(n), [signal](SysFaults& f, int at) { f.signal_at_call(at, signal); },
            save_list, unnamed);
        ++points;
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.code, signal);
        std::string bytes = read_file(list);
        EXPECT_TRUE(bytes == kOld || bytes == kNew);
        EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
      }
    }
  }
  EXPECT_GT(points, 60);
}

}  // namespace
