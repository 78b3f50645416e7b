/* The least any implementation of dedup must do, for comparison: read the
 * 12,000-byte list, write it to a new file, sync it, rename it over the list
 * and sync the directory. No scan, no report, no checks beyond the calls. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static char table[12000];

int main(void) {
  int fd = open("slist.dat", O_RDONLY);
  if (fd >= 0) {
    if (read(fd, table, sizeof table) < 0) return 1;
    close(fd);
  }
  fd = open(".slist.dat.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || write(fd, table, sizeof table) != (ssize_t)sizeof table || fsync(fd) != 0) return 1;
  close(fd);
  if (rename(".slist.dat.tmp", "slist.dat") != 0) return 1;
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) return 1;
  close(dir);
  return 0;
}
