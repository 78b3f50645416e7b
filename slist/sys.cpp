// The real system calls behind slist_sys.
#include "slist/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

// open(2) is variadic; this gives it a fixed signature that can be swapped.
int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

}  // namespace

constexpr slist_sys_calls slist_sys_real = {
    .open = open_file,
    .read = ::read,
    .write = ::write,
    .fsync = ::fsync,
    .close = ::close,
    .faccessat = ::faccessat,
    .lstat = ::lstat,
    .readlink = ::readlink,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .ftruncate = ::ftruncate,
    .rename = ::rename,
    .unlink = ::unlink,
    .time = ::time,
};

slist_sys_calls slist_sys = slist_sys_real;
