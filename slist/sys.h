// Every system call the slot list makes, the clock included, goes through
// this one table, so that tests can make any single call fail (or count the
// calls, or set the time) and check what follows. Production code never
// changes it.
#ifndef SLIST_SYS_H_
#define SLIST_SYS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <ctime>

struct slist_sys_calls {
  int (*openat)(int dir_fd, const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t size);
  ssize_t (*write)(int fd, const void* buf, size_t size);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dir_fd, const char* path, struct stat* st, int flags);
  int (*set_fl)(int fd, int status_flags);  // fcntl(F_SETFL)
  int (*fsync)(int fd);
  int (*close)(int fd);
  ssize_t (*readlink)(const char* path, char* buf, size_t size);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  ssize_t (*flistxattr)(int fd, char* names, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  int (*ftruncate)(int fd, off_t length);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  int (*unlinkat)(int dir_fd, const char* path, int flags);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
  time_t (*time)(time_t* out);  // the system clock, for allocation stamps
  ssize_t (*pread)(int fd, void* buf, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, size_t size, off_t offset);
  int (*flock)(int fd, int operation);
  int (*dup)(int fd);                    // F_DUPFD_CLOEXEC: the copy is closed on exec too
  int (*monotonic)(timespec* now);       // clock_gettime(CLOCK_MONOTONIC), for waits
  int (*sleep)(const timespec* span);    // nanosleep(2)
  int (*get_flags)(int fd, int* flags);  // ioctl(FS_IOC_GETFLAGS): chattr(1)'s flags
  int (*set_flags)(int fd, int flags);   // ioctl(FS_IOC_SETFLAGS)
  int (*fremovexattr)(int fd, const char* name);
  ssize_t (*readlinkat)(int dir_fd, const char* path, char* buf, size_t size);
  ssize_t (*getdents)(int dir_fd, void* buf, size_t size);  // getdents64(2)
  int (*get_fd_flags)(int fd);                              // fcntl(F_GETFD)
  int (*set_fd_flags)(int fd, int fd_flags);                // fcntl(F_SETFD)
  uid_t (*geteuid)(void);
};

// The calls in use; initially the real ones.
extern slist_sys_calls slist_sys;

// The real calls, for tests that wrap or restore them.
extern const slist_sys_calls slist_sys_real;

#endif  // SLIST_SYS_H_
