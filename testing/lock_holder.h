// Another holder of a list, as a script's flock(1) or another program built
// on the library would be: a descriptor of its own, locked with flock(2).
// Two descriptors conflict even within one process, so a test can hold a
// list against the code it runs.
#ifndef TESTING_LOCK_HOLDER_H_
#define TESTING_LOCK_HOLDER_H_

#include <sys/file.h>

#include <string>

class LockHolder {
 public:
  // Locks `path` at once (LOCK_EX or LOCK_SH); the test fails if it cannot.
  LockHolder(const std::string& path, int operation);
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  void release();

 private:
  int fd_;
};

// Whether another process could lock `path` right now: for itself
// (LOCK_EX), or to share it (LOCK_SH).
bool lockable(const std::string& path, int operation = LOCK_EX);

#endif  // TESTING_LOCK_HOLDER_H_
