// Every system call the slot list makes, the clock included, goes through
// this one table, so that tests can make any single call fail (or count the
// calls, or set the time) and check what follows. Production code never
// changes it.
#ifndef SLIST_SYS_H_
#define SLIST_SYS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

struct slist_sys_calls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t size);
  ssize_t (*write)(int fd, const void* buf, size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*faccessat)(int dir_fd, const char* path, int mode, int flags);
  int (*lstat)(const char* path, struct stat* st);
  ssize_t (*readlink)(const char* path, char* buf, size_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*ftruncate)(int fd, off_t length);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  time_t (*time)(time_t* out);  // the system clock, for allocation stamps
};

// The calls in use; initially the real ones.
extern slist_sys_calls slist_sys;

// The real calls, for tests that wrap or restore them.
extern const slist_sys_calls slist_sys_real;

#endif  // SLIST_SYS_H_
