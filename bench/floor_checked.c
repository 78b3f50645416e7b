/* The floor program with the system calls of dedup's run as it is, checks
 * and all: the list opened, locked (its turn) and looked at, read through
 * that descriptor; its directory opened, signals held, an unnamed temporary
 * file locked and given the old one's owner, attributes and mode, synced,
 * named under the directory's lock, exchanged with the list, what came out
 * looked at and removed, the directory synced. Still no scan, no report but
 * one line, and no decisions: measured beside bench/floor.c, it tells what
 * the save's care costs apart from everything else dedup does. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static char table[12000];
static char names[256];

int main(void) {
  struct stat old, now;
  int fd = open("slist.dat", O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &old) != 0 ||
        fstatat(AT_FDCWD, "slist.dat", &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        pread(fd, table, sizeof table, 0) < 0) {
      return 1;
    }
  }
  if (write(1, "0 duplicates found and removed.\n", 32) != 32) return 1;
  if (fd >= 0 && fstat(fd, &old) != 0) return 1;
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
  int temp = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, fd >= 0 ? 0600 : 0666);
  if (dir < 0 || temp < 0 || flock(temp, LOCK_EX | LOCK_NB) != 0) return 1;
  if (fd >= 0 &&
      (fchown(temp, old.st_uid, old.st_gid) != 0 || flistxattr(fd, names, sizeof names) < 0 ||
       fchmod(temp, old.st_mode & 07777) != 0)) {
    return 1;
  }
  if (write(temp, table, sizeof table) != (ssize_t)sizeof table || fsync(temp) != 0 ||
      fstat(temp, &now) != 0) {
    return 1;
  }
  if (fd < 0) { /* a new list: linked in place, never over another file */
    if (linkat(temp, "", dir, "slist.dat", AT_EMPTY_PATH) != 0) return 1;
  } else if (flock(dir, LOCK_EX | LOCK_NB) != 0 ||
             linkat(temp, "", dir, ".slist.dat.floor.tmp", AT_EMPTY_PATH) != 0 ||
             renameat2(dir, ".slist.dat.floor.tmp", dir, "slist.dat", RENAME_EXCHANGE) != 0 ||
             fstatat(dir, ".slist.dat.floor.tmp", &now, AT_SYMLINK_NOFOLLOW) != 0 ||
             unlinkat(dir, ".slist.dat.floor.tmp", 0) != 0) {
    return 1;
  }
  if (fsync(dir) != 0) return 1;
  if (fd >= 0) close(fd);
  close(dir);
  sigprocmask(SIG_SETMASK, &saved, NULL);
  close(temp);
  return 0;
}
