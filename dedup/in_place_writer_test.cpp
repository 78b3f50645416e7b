// A program that rewrites the list in place, without taking turns, racing
// runs of dedup on a file system whose time stamps count whole seconds (ext4
// with 128-byte inodes), where a list rewritten within the second of a load
// looks unchanged by its time. None of the writer's updates that it saw land
// may be undone by a run that reports success.
//
// The file system is an image of the test's own, mounted through a loop
// device in a mount namespace of the test's own, so that nothing stays
// mounted whatever happens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/list_image.h"
#include "testing/run_dedup.h"
#include "testing/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The writer's entry: a key of its own, which no run clears, and a stamp
// that it counts up.
constexpr int kWriterEntry = 500;
constexpr off_t kWriterStamp = kWriterEntry * 12 + 8;
constexpr int kRaceSeconds = 4;

// What the race came to, sent from the namespace's process to the test.
struct race_result {
  char skipped[128];  // why the race could not be run; "" if it ran
  int confirmed;      // updates the writer read back through the list's name
  int lost;           // confirmed updates that a later look found undone
  int runs_saved;     // runs of dedup that ended with status 0
  int runs_refused;   // runs that ended with status 1 (a change was seen)
  int runs_other;     // runs that ended any other way
};

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

int32_t stamp_at(const std::string& list) {
  int fd = open(list.c_str(), O_RDONLY);
  int32_t stamp = -1;
  if (fd >= 0 && pread(fd, &stamp, sizeof stamp, kWriterStamp) != sizeof stamp) stamp = -1;
  if (fd >= 0) close(fd);
  return stamp;  // little-endian on disk, and the test runs on the host that wrote it
}

// Counts up the stamp in place, reading each update back through the name:
// one it reads back is confirmed, and must never be seen to go back.
void write_in_place_until(const std::string& list, clock_type::time_point end, int pause_us,
                          race_result* r) {
  int32_t confirmed = 0;
  for (int32_t next = 1; clock_type::now() < end; ++next) {
    const int32_t now = stamp_at(list);
    if (now < confirmed) ++r->lost;
    int fd = open(list.c_str(), O_WRONLY);
    if (fd < 0) continue;  // between a removal and a rename, say
    const bool written = pwrite(fd, &next, sizeof next, kWriterStamp) == sizeof next;
    close(fd);
    if (written && stamp_at(list) == next) {
      confirmed = next;
      ++r->confirmed;
    }
    // Up to as long as a run takes, so that some runs meet no update
    // and many meet one between their load and their save.
    usleep(static_cast<useconds_t>(50 + (next * 7919) % pause_us));
  }
  if (stamp_at(list) < confirmed) ++r->lost;
}

void run_dedup_until(const std::string& dir, clock_type::time_point end, race_result* r) {
  while (clock_type::now() < end) {
    run_result run = run_dedup(dir);
    if (run.exit_status == 0) {
      ++r->runs_saved;
    } else if (run.exit_status == 1) {
      ++r->runs_refused;
    } else {
      ++r->runs_other;
    }
  }
}

// In a mount namespace of its own: makes the file system, mounts it, and
// runs the race. Runs in a child process, which reports through `r`, shared
// memory; the writer, its own child, counts its updates there too.
void race_in_own_namespace(const std::string& scratch, race_result* r) {
  auto skip = [&](const char* why) { std::snprintf(r->skipped, sizeof r->skipped, "%s", why); };
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return skip("no mount namespace of its own");
  }
  const std::string image = scratch + "/ext4.img";
  const std::string mnt = scratch + "/mnt";
  if (!sh("truncate -s 16M " + image + " && mkfs.ext4 -q -F -I 128 " + image +
          " >/dev/null 2>&1")) {
    return skip("mkfs.ext4 (from e2fsprogs) cannot make the image");
  }
  if (mkdir(mnt.c_str(), 0755) != 0 || !sh("mount -o loop " + image + " " + mnt)) {
    return skip("the image cannot be mounted through a loop device");
  }
  const std::string list = mnt + "/slist.dat";
  // A list with duplicates for the first run to remove, and the writer's
  // entry.
  write_file(list, list_image({{0, {7, 0, 1}}, {3, {7, 0, 2}}, {kWriterEntry, {0x5eu, 0, 0}}}));
  struct stat st {};
  if (stat(list.c_str(), &st) != 0 || st.st_mtim.tv_nsec != 0) {
    return skip("the file system keeps time stamps finer than a second");
  }
  // How long a run takes here (a sanitizer build's take ten times longer),
  // which paces the writer; these first runs also tidy the list.
  const clock_type::time_point start = clock_type::now();
  for (int i = 0; i < 4; ++i) (void)run_dedup(mnt);
  const auto run_us =
      std::chrono::duration_cast<std::chrono::microseconds>((clock_type::now() - start) / 4)
          .count();
  const clock_type::time_point end = clock_type::now() + std::chrono::seconds(kRaceSeconds);
  pid_t writer = fork();
  if (writer == 0) {
    write_in_place_until(list, end, static_cast<int>(run_us) + 1, r);
    _exit(0);
  }
  run_dedup_until(mnt, end, r);
  int status = 0;
  waitpid(writer, &status, 0);
}

TEST(InPlaceWriter, NoConfirmedUpdateIsUndoneOnOneSecondTimeStamps) {
  if (!running_as_root()) GTEST_SKIP() << "only root may mount a file system image";
  TempDir scratch;
  auto* r = static_cast<race_result*>(mmap(nullptr, sizeof(race_result), PROT_READ | PROT_WRITE,
                                           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(r, MAP_FAILED);
  *r = {};
  pid_t child = fork();
  if (child == 0) {
    race_in_own_namespace(scratch.path(), r);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const race_result result = *r;
  munmap(r, sizeof(race_result));
  if (result.skipped[0] != '\0') GTEST_SKIP() << result.skipped;
  RecordProperty("confirmed", result.confirmed);
  RecordProperty("runs_saved", result.runs_saved);
  EXPECT_EQ(result.lost, 0) << "of " << result.confirmed << " confirmed updates";
  EXPECT_EQ(result.runs_other, 0) << "every run ends with 0 or 1";
  // A race in which nothing raced shows nothing: the writer's updates landed,
  // and runs both went through and met changes.
  EXPECT_GT(result.confirmed, 50);
  EXPECT_GT(result.runs_saved, 5);
  EXPECT_GT(result.runs_refused, 5);
  std::printf("%d confirmed updates, %d runs saved, %d refused\n", result.confirmed,
              result.runs_saved, result.runs_refused);
}

}  // namespace
