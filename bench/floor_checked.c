/* The floor program with the system calls of dedup's run as it is, checks
 * and all, one for one and in the same order: SIGPIPE and SIGXFSZ ignored;
 * the list looked at by name, opened, locked (its turn), looked at through
 * the descriptor and read through it; the report's line written; the list
 * looked at again, its directory opened and its attribute flags read,
 * signals held, an unnamed temporary file made and locked, given the old
 * list's owner, the extended attributes of both listed, the attribute flags
 * of both read, the old one's mode given, written, synced and looked at;
 * under the directory's lock, the temporary file named, the old list read
 * back in 4 KB pieces and looked at, exchanged with the new one, what came
 * out looked at by name and read back again, then removed, and the directory
 * synced; everything closed, signals let through, standard output closed.
 * With no list, it looks for it by name, writes the line, tries to open it
 * for writing (which fails), and links a new list in place, never over
 * another file. Still no scan, no report but one line, and no decisions (the
 * flags, attributes and the bytes read back go unused): measured beside
 * bench/floor.c, it tells what the save's care costs apart from everything
 * else dedup does. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static char table[12000];
static char back[4096];
static char names[65536];

/* The old list read back as the save does, in pieces of at most 4 KB. */
static int read_back(int fd) {
  for (size_t at = 0; at < sizeof table; at += sizeof back) {
    size_t n = sizeof table - at < sizeof back ? sizeof table - at : sizeof back;
    if (pread(fd, back, n, (off_t)at) < 0) return -1;
  }
  return 0;
}

static void read_flags(int fd) {
  int flags = 0;
  (void)ioctl(fd, FS_IOC_GETFLAGS, &flags); /* not every file system has them */
}

int main(void) {
  static const char line[] = "0 duplicates found and removed.\n";
  struct stat old, now;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  int fd = -1;
  if (fstatat(AT_FDCWD, "slist.dat", &old, AT_SYMLINK_NOFOLLOW) == 0) {
    fd = open("slist.dat", O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &old) != 0 ||
        pread(fd, table, sizeof table, 0) < 0) {
      return 1;
    }
  } else if (errno != ENOENT) {
    return 1;
  }
  if (write(1, line, sizeof line - 1) != (ssize_t)(sizeof line - 1)) return 1;
  if (fd >= 0) {
    if (fstat(fd, &old) != 0) return 1;
  } else if (open("slist.dat", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC) >= 0 ||
             errno != ENOENT) {
    return 1;
  }
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 1;
  read_flags(dir);
  /* Held: every signal but those of a fault in the program itself. */
  sigset_t held, saved;
  sigfillset(&held);
  sigdelset(&held, SIGILL);
  sigdelset(&held, SIGTRAP);
  sigdelset(&held, SIGABRT);
  sigdelset(&held, SIGBUS);
  sigdelset(&held, SIGFPE);
  sigdelset(&held, SIGSEGV);
  sigdelset(&held, SIGSYS);
  sigprocmask(SIG_BLOCK, &held, &saved);
  int temp = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, fd >= 0 ? 0600 : 0666);
  if (temp < 0 || flock(temp, LOCK_EX | LOCK_NB) != 0) return 1;
  if (fd >= 0) {
    if (fchown(temp, old.st_uid, old.st_gid) != 0 || flistxattr(fd, names, sizeof names) < 0 ||
        flistxattr(temp, names, sizeof names) < 0) {
      return 1;
    }
    read_flags(fd);
    read_flags(temp);
    if (fchmod(temp, old.st_mode & 07777) != 0) return 1;
  }
  if (write(temp, table, sizeof table) != (ssize_t)sizeof table || fsync(temp) != 0 ||
      fstat(temp, &now) != 0) {
    return 1;
  }
  if (fd < 0) { /* a new list: linked in place, never over another file */
    if (linkat(temp, "", dir, "slist.dat", AT_EMPTY_PATH) != 0) return 1;
  } else if (flock(dir, LOCK_EX | LOCK_NB) != 0 ||
             linkat(temp, "", dir, ".slist.dat.tmp", AT_EMPTY_PATH) != 0 || read_back(fd) != 0 ||
             fstat(fd, &now) != 0 ||
             renameat2(dir, ".slist.dat.tmp", dir, "slist.dat", RENAME_EXCHANGE) != 0 ||
             fstatat(dir, ".slist.dat.tmp", &now, AT_SYMLINK_NOFOLLOW) != 0 || read_back(fd) != 0 ||
             unlinkat(dir, ".slist.dat.tmp", 0) != 0) {
    return 1;
  }
  if (fsync(dir) != 0) return 1;
  if (fd >= 0) close(fd);
  close(dir);
  sigprocmask(SIG_SETMASK, &saved, NULL);
  close(temp);
  return close(1) == 0 ? 0 : 1;
}
