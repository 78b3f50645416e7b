// The real system calls behind slist_sys.
#include "slist/sys.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

// openat(2) and fcntl(2) are variadic; these give them fixed signatures
// that can be swapped.
int open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  return ::openat(dir_fd, path, flags, mode);
}
int set_status_flags(int fd, int status_flags) { return ::fcntl(fd, F_SETFL, status_flags); }
int dup_cloexec(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }
int monotonic_now(timespec* now) { return ::clock_gettime(CLOCK_MONOTONIC, now); }
int sleep_for(const timespec* span) { return ::nanosleep(span, nullptr); }
// The kernel reads and writes an int, whatever the ioctl's name says.
int get_inode_flags(int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); }
int set_inode_flags(int fd, int flags) { return ::ioctl(fd, FS_IOC_SETFLAGS, &flags); }
// The C library has no wrapper for getdents64 before glibc 2.30, and the
// one it has since is not in every C library.
ssize_t get_dents(int dir_fd, void* buf, size_t size) {
  return ::syscall(SYS_getdents64, dir_fd, buf, size);
}
int get_fd_flags(int fd) { return ::fcntl(fd, F_GETFD); }
int set_fd_flags(int fd, int fd_flags) { return ::fcntl(fd, F_SETFD, fd_flags); }

}  // namespace

constexpr slist_sys_calls slist_sys_real = {
    .openat = open_at,
    .read = ::read,
    .write = ::write,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .set_fl = set_status_flags,
    .fsync = ::fsync,
    .close = ::close,
    .readlink = ::readlink,
    .fchown = ::fchown,
    .fchmod = ::fchmod,
    .flistxattr = ::flistxattr,
    .fgetxattr = ::fgetxattr,
    .fsetxattr = ::fsetxattr,
    .ftruncate = ::ftruncate,
    .linkat = ::linkat,
    .renameat2 = ::renameat2,
    .unlinkat = ::unlinkat,
    .sigprocmask = ::sigprocmask,
    .time = ::time,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .flock = ::flock,
    .dup = dup_cloexec,
    .monotonic = monotonic_now,
    .sleep = sleep_for,
    .get_flags = get_inode_flags,
    .set_flags = set_inode_flags,
    .fremovexattr = ::fremovexattr,
    .readlinkat = ::readlinkat,
    .getdents = get_dents,
    .get_fd_flags = get_fd_flags,
    .set_fd_flags = set_fd_flags,
    .geteuid = ::geteuid,
};

// A copy, so replacing one of its members leaves slist_sys_real intact for restoring it.
slist_sys_calls slist_sys = slist_sys_real;
