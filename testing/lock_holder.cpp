/*
 * Holds or probes a file's flock(2) lock through a descriptor opened just for that, never waiting.
 */
#include "testing/lock_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

LockHolder::LockHolder(const std::string& path, int operation)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  EXPECT_GE(fd_, 0) << path;
  EXPECT_EQ(flock(fd_, operation | LOCK_NB), 0) << path;
}

// Safe to call early: fd_ becomes -1, so the destructor's second call closes nothing.
void LockHolder::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool lockable(const std::string& path, int operation) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = flock(fd, operation | LOCK_NB) == 0;
  // Closing also drops the lock the probe just took.
  close(fd);
  return free;
}
