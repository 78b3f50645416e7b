// Loading and saving the list file: results, the table afterwards, and the
// exact bytes on disk, with real files and with faults injected at the
// system call table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <slist/slist.h>

#include "slist/sys.h"
#include "testing/list_image.h"
#include "testing/sys_faults.h"
#include "testing/temp_dir.h"

namespace {

record entry(int index) {
  return {slist_table[index].key, slist_table[index].flags, slist_table[index].stamp};
}

std::string table_image() {
  std::string image = list_image();
  for (int i = 0; i < SLIST_SIZE; ++i) put_record(image, i, entry(i));
  return image;
}

// A list with used and free entries, transient flags and a negative stamp.
std::string sample_image() {
  return list_image({
      {0, {0x00000001u, 0x80000001u, 1700000000}},
      {5, {0xDEADBEEFu, 0x0000FFFFu, -1}},
      {6, {0, 0x00120034u, 77}},  // free, with leftovers
      {999, {0xFFFFFFFFu, 0xFFFFFFFFu, 2147483647}},
  });
}

// What saving sample_image() must write: the same, with bits 16 to 31 clear.
std::string sample_image_saved() {
  return list_image({
      {0, {0x00000001u, 0x00000001u, 1700000000}},
      {5, {0xDEADBEEFu, 0x0000FFFFu, -1}},
      {6, {0, 0x00000034u, 77}},
      {999, {0xFFFFFFFFu, 0x0000FFFFu, 2147483647}},
  });
}

class ListFile : public ::testing::Test {
 protected:
  void SetUp() override { fill_table(0xA5); }
  void TearDown() override { slist_sys = slist_sys_real; }

  static void fill_table(int byte) { std::memset(slist_table, byte, sizeof slist_table); }

  TempDir dir;
  const std::string list = dir / "slist.dat";
};

TEST_F(ListFile, MissingFileLoadsEmptyAndSavesZeroBytes) {
  ASSERT_EQ(slist_load(list.c_str()), SLIST_OK);
  EXPECT_EQ(slist_loaded_bytes(), -1) << "the caller can tell that no list was there";
  write_file(list, sample_image());
  ASSERT_EQ(slist_load(list.c_str()), SLIST_OK);
  EXPECT_EQ(slist_loaded_bytes(), kFileSize);
  ASSERT_EQ(unlink(list.c_str()), 0);
  EXPECT_EQ(slist_load(list.c_str()), 0);
  for (int i = 0; i < SLIST_SIZE; ++i) ASSERT_EQ(entry(i), record{}) << i;
  EXPECT_EQ(slist_save(list.c_str()), 0);
  EXPECT_TRUE(same_image(read_file(list), std::string(kFileSize, '\0')));
}

// A table whose only used word is any one word of it still loads empty from
// a missing file, and a transient flag on any one entry is still cleared.
TEST_F(ListFile, EveryWordIsClearedAndEveryEntrysTransientFlagsDropped) {
  auto* words = reinterpret_cast<uint32_t*>(slist_table);
  const int kWords = SLIST_SIZE * 3;
  for (int w : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1499, kWords - 2, kWords - 1}) {
    SCOPED_TRACE(testing::Message() << "word " << w);
    fill_table(0);
    words[w] = 0x00010000u;
    ASSERT_EQ(slist_load(list.c_str()), 0);
    for (int i = 0; i < SLIST_SIZE; ++i) ASSERT_EQ(entry(i), record{}) << i;
  }
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 500, SLIST_SIZE - 2, SLIST_SIZE - 1}) {
    SCOPED_TRACE(testing::Message() << "entry " << i);
    (void)std::remove(list.c_str());
    ASSERT_EQ(slist_load(list.c_str()), 0);
    slist_table[i] = {0, 0x80000005u, 9};
    ASSERT_EQ(slist_save(list.c_str()), 0);
    EXPECT_TRUE(same_image(read_file(list), list_image({{i, {0, 0x00000005u, 9}}})));
  }
}

// A list with every entry free is remembered without a copy of its bytes;
// each later save still finds it as it was left, and goes through.
TEST_F(ListFile, FreeListSavesAgainAndAgain) {
  for (bool file_at_load : {false, true}) {
    SCOPED_TRACE(file_at_load ? "a free list's file" : "no file");
    (void)std::remove(list.c_str());
    if (file_at_load) write_file(list, std::string(kFileSize, '\0'));
    fill_table(0x5A);
    ASSERT_EQ(slist_load(list.c_str()), 0);
    for (int save = 0; save < 3; ++save) ASSERT_EQ(slist_save(list.c_str()), 0) << save;
    slist_table[3] = {0x33u, 0x3u, 3};
    ASSERT_EQ(slist_save(list.c_str()), 0);
    ASSERT_EQ(slist_save(list.c_str()), 0);
    EXPECT_TRUE(same_image(read_file(list), list_image({{3, {0x33u, 0x3u, 3}}})));
  }
}

TEST_F(ListFile, LoadPlacesRecordsLittleEndian) {
  write_file(list, sample_image());
  EXPECT_EQ(slist_load(list.c_str()), 0);
  EXPECT_TRUE(same_image(table_image(), sample_image()));
  EXPECT_EQ(slist_table[0].flags, 0x80000001u);
  EXPECT_EQ(slist_table[5].stamp, -1);
  EXPECT_EQ(slist_get_key(999), 0xFFFFFFFFu);
}

TEST_F(ListFile, SaveClearsTransientFlagsOnDiskAndInMemory) {
  write_file(list, sample_image());
  ASSERT_EQ(slist_load(list.c_str()), 0);
  EXPECT_EQ(slist_save(list.c_str()), 0);
  EXPECT_TRUE(same_image(read_file(list), sample_image_saved()));
  EXPECT_TRUE(same_image(table_image(), sample_image_saved()));
}

TEST_F(ListFile, ShortFileKeepsWhatArrivedAndTheRestOfTheTable) {
  struct short_case {
    size_t size;
    int whole_records;  // records that arrive whole
  };
  std::string full = list_image();
  for (int i = 0; i < kRecords; ++i) {
    put_record(full, i, {static_cast<uint32_t>(i + 1), 0x01020304u, i});
  }
  for (short_case c : {short_case{0, 0}, short_case{12, 1}, short_case{5999, 499},
                       short_case{kFileSize - 1, 999}}) {
    SCOPED_TRACE(c.size);
    fill_table(0xA5);
    const std::string before = table_image();
    write_file(list, full.substr(0, c.size));

    errno = 0;
    EXPECT_EQ(slist_load(list.c_str()), SLIST_LOAD_SHORT);
    EXPECT_EQ(errno, ENODATA) << strerror(errno);
    EXPECT_EQ(slist_loaded_bytes(), static_cast<long>(c.size)) << "so a message can say how short";
    std::string now = table_image();
    EXPECT_TRUE(same_image(now.substr(0, c.size), full.substr(0, c.size)))
        << "the bytes that arrived";
    EXPECT_TRUE(same_image(now.substr(c.size), before.substr(c.size))) << "the rest as it was";
    if (c.whole_records > 0) {
      EXPECT_EQ(entry(c.whole_records - 1).key, unsigned(c.whole_records));
    }
  }
}

TEST_F(ListFile, BytesAfterTheTableAreIgnoredAndDroppedBySave) {
  std::string image = sample_image();
  write_file(list, image + std::string(12000, '\x7F'));
  EXPECT_EQ(slist_load(list.c_str()), 0);
  EXPECT_TRUE(same_image(table_image(), image));
  EXPECT_EQ(slist_save(list.c_str()), 0);
  EXPECT_TRUE(same_image(read_file(list), sample_image_saved()));
}

TEST_F(ListFile, FileThatExistsButCannotBeOpenedIsAnErrorNotAnEmptyList) {
  write_file(list, sample_image());
  const std::string before = table_image();
  slist_sys.openat = [](int, const char*, int, mode_t) -> int {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(slist_load(list.c_str()), 32);
  EXPECT_EQ(errno, EACCES) << strerror(errno);
  EXPECT_TRUE(same_image(table_image(), before)) << "the table is left alone";
}

TEST_F(ListFile, ReadErrorIs32) {
  write_file(list, sample_image());
  slist_sys.read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(slist_load(list.c_str()), 32);
  EXPECT_EQ(errno, EIO) << strerror(errno);
}

TEST_F(ListFile, DirectoryInPlaceOfTheFileCannotBeLoadedOrSaved) {
  ASSERT_EQ(mkdir(list.c_str(), 0755), 0);
  EXPECT_EQ(slist_load(list.c_str()), 32);
  EXPECT_EQ(errno, EISDIR) << strerror(errno);
  EXPECT_EQ(slist_save(list.c_str()), 32) << "refused: its load failed";
  EXPECT_EQ(errno, ECANCELED) << strerror(errno);
  EXPECT_EQ(slist_save((dir / "other.dat").c_str()), 0);
  ASSERT_EQ(slist_load((dir / "other.dat").c_str()), 0);
  EXPECT_EQ(slist_save(list.c_str()), -1) << "a save of a name that was not loaded is tried";
  EXPECT_EQ(errno, EISDIR) << strerror(errno);
}

// A list that could not be loaded whole (unreadable, a read error, too
// short) is not replaced by a save of the table, which does not hold it;
// once a load of it works, it may be saved again.
TEST_F(ListFile, ListWhoseLoadFailedIsNotReplaced) {
  struct failure {
    const char* name;
    std::string bytes;
    int error;  // injected at the load's first call of that kind, or 0
    bool at_open;
    int result;
  };
  const std::string image = sample_image();
  for (const failure& f : {failure{"cannot be opened", image, EACCES, true, 32},
                           failure{"read error", image, EIO, false, 32},
                           failure{"too short", image.substr(0, kFileSize - 1), 0, false, -1}}) {
    SCOPED_TRACE(f.name);
    write_file(list, f.bytes);
    {
      SysFaults faults;
      if (f.error != 0) {
        // The open is the load's first call, the read its third.
        faults.fail_call(f.at_open ? 1 : 3, f.error);
      }
      EXPECT_EQ(slist_load(list.c_str()), f.result);
    }
    fill_table(0x11);
    EXPECT_EQ(slist_save(list.c_str()), 32);
    EXPECT_EQ(read_file(list), f.bytes) << "left as it was";
    write_file(list, image);
    ASSERT_EQ(slist_load(list.c_str()), 0);
    EXPECT_EQ(slist_save(list.c_str()), 0) << "loaded whole, it is saved again";
  }
}

TEST_F(ListFile, ReadsAndWritesSurviveInterruptionsAndShortTransfers) {
  // Every call moves at most 7 bytes, and every other call is interrupted.
  static int calls;
  calls = 0;
  slist_sys.read = [](int fd, void* buf, size_t size) -> ssize_t {
    if (++calls % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return slist_sys_real.read(fd, buf, size < 7 ? size : 7);
  };
  slist_sys.write = [](int fd, const void* buf, size_t size) -> ssize_t {
    if (++calls % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return slist_sys_real.write(fd, buf, size < 7 ? size : 7);
  };
  write_file(list, sample_image());
  EXPECT_EQ(slist_load(list.c_str()), 0);
  EXPECT_TRUE(same_image(table_image(), sample_image()));
  EXPECT_EQ(slist_save(list.c_str()), 0);
  EXPECT_TRUE(same_image(read_file(list), sample_image_saved()));
}

TEST_F(ListFile, SaveIntoMissingDirectoryIsMinusOneAndLeavesTheTable) {
  write_file(list, sample_image());
  ASSERT_EQ(slist_load(list.c_str()), 0);
  const std::string missing = dir / "no/such/dir/slist.dat";
  EXPECT_EQ(slist_save(missing.c_str()), -1);
  EXPECT_EQ(errno, ENOENT) << strerror(errno);
  EXPECT_TRUE(same_image(table_image(), sample_image()))
      << "transient flags are cleared only once writing starts";
}

// Durability needs this order: the data synced before the rename, and the
// directory synced after it.
TEST_F(ListFile, SaveSyncsTheDataBeforeTheRenameAndTheDirectoryAfter) {
  write_file(list, sample_image());
  SysFaults faults;
  ASSERT_EQ(slist_save(list.c_str()), 0);
  std::vector<std::string> trace = faults.trace();
  auto write = std::find(trace.begin(), trace.end(), "write");
  auto rename = std::find(trace.begin(), trace.end(), "renameat2");
  ASSERT_NE(rename, trace.end());
  EXPECT_NE(std::find(write, rename, "fsync"), rename) << testing::PrintToString(trace);
  EXPECT_NE(std::find(rename, trace.end(), "fsync"), trace.end()) << testing::PrintToString(trace);
}

bool has_written(const std::vector<std::string>& trace) {
  return std::find(trace.begin(), trace.end(), "write") != trace.end() ||
         std::find(trace.begin(), trace.end(), "pwrite") != trace.end();
}

// Failures a save may get past: holding off signals, closing a descriptor
// that nothing was written through, locking the new file (a file system
// without locks saves without taking turns), and giving the new file the old one's
// attributes, which makes the save rewrite the file in place instead.
bool attribute_call(const std::string& call) {
  return call == "fchown" || call == "fchmod" || call == "flistxattr" || call == "fgetxattr" ||
         call == "fsetxattr";
}

bool may_be_ignored(const std::vector<std::string>& trace) {
  // A directory's flags that cannot be read are no flags; a refusal to let
  // the old list go would still show at the rename; the clock only varies
  // the temporary names tried.
  return trace.back() == "sigprocmask" || trace.back() == kCloseUnwritten ||
         trace.back() == "flock" || trace.back() == "get_flags" || trace.back() == "monotonic" ||
         attribute_call(trace.back());
}

// Every failure the save can meet, one call at a time: the result is an
// error, the file holds its old bytes unless the new file was already
// renamed into place, and no temporary file is left behind.
TEST_F(ListFile, SaveFailingAtAnyCallKeepsTheOldFileWhole) {
  const std::string old_bytes = list_image({{3, {0x33u, 0x3u, 3}}});
  int failure_points = 0;
  for (bool existing : {true, false}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << (existing ? "existing" : "new") << " file, call " << n);
      if (existing)
        write_file(list, old_bytes);
      else
        unlink(list.c_str());
      struct stat before {};
      (void)stat(list.c_str(), &before);
      write_file(list + ".in", sample_image());
      ASSERT_EQ(slist_load((list + ".in").c_str()), 0);

      SysFaults faults;
      faults.fail_call(n, EIO);
      errno = 0;
      int result = slist_save(list.c_str());
      const int error = errno;
      if (faults.calls() < n) {
        EXPECT_EQ(result, 0) << "no call failed";
        break;
      }
      ++failure_points;
      std::vector<std::string> trace = faults.trace();
      SCOPED_TRACE(trace[static_cast<size_t>(n - 1)]);
      trace.resize(static_cast<size_t>(n));
      // The new file takes the old one's place in an exchange, which a
      // failure to look at what came out undoes with a second one.
      bool saved = result == 0 || faults.renames() % 2 == 1 || (!existing && faults.linked());
      if (result == 0) {
        EXPECT_TRUE(may_be_ignored(trace)) << "a failure reported as success";
        struct stat after {};
        ASSERT_EQ(stat(list.c_str(), &after), 0);
        if (existing && attribute_call(trace.back())) {
          EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place, not replaced";
        }
      } else {
        EXPECT_EQ(result, has_written(trace) ? 32 : -1) << "-1 only before writing starts";
        EXPECT_EQ(error, EIO) << "the failed call's error, not a later one's: " << strerror(error);
        EXPECT_EQ(slist_save_left(), saved ? SLIST_LEFT_NEW_LIST : SLIST_LEFT_AS_IT_WAS);
      }
      if (saved) {
        EXPECT_TRUE(same_image(read_file(list), sample_image_saved()));
      } else if (existing) {
        EXPECT_TRUE(same_image(read_file(list), old_bytes));
      } else {
        EXPECT_NE(access(list.c_str(), F_OK), 0) << "no half-made list appears";
      }
      std::vector<std::string> expected = {"slist.dat.in"};
      if (existing || saved) expected.insert(expected.begin(), "slist.dat");
      std::vector<std::string> names = dir.names();
      if (trace.back() == "unlinkat" && saved) {
        // The old list, exchanged out, could not be removed: it stays under
        // the temporary name, and the save says it failed.
        ASSERT_EQ(names.size(), expected.size() + 1);
        EXPECT_TRUE(same_image(read_file(dir / names[0]), old_bytes));
        unlink((dir / names[0]).c_str());
        names.erase(names.begin());
      }
      EXPECT_EQ(names, expected) << "no temporary file is left";
    }
  }
  EXPECT_GT(failure_points, 10);
}

}  // namespace
