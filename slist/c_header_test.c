/* The header as a C program sees it: the constants are the ones the C++
 * side and the file format use, and the functions give the documented
 * results and errno. Exits with 0, or prints what differs and exits with 1. */
#define _DEFAULT_SOURCE /* flock(2), kill(2): what a program that takes turns uses */
#include <slist/slist.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* These checks run while the program is compiled, so a header whose constants or sizes differ
   stops the build before any function is called. */
_Static_assert(SLIST_SIZE == 1000, "a list holds 1000 entries");
_Static_assert(SLIST_NONE == -1, "no entry is -1");
_Static_assert(SLIST_TRANSIENT_FLAGS == 0xFFFF0000u, "the transient flags are bits 16 to 31");
/* The size matters because the constant is combined with other flags: a 64-bit one would widen the
   whole expression. */
_Static_assert(sizeof(SLIST_TRANSIENT_FLAGS) == 4, "flags are 32 bits");
_Static_assert(SLIST_HOLD_EXCLUSIVE == 0 && SLIST_HOLD_SHARED == 1, "hold kinds");
_Static_assert(SLIST_WAIT_FOREVER == -1, "no limit to the wait is -1");
/* Three 4-byte fields leave no room for padding, and 1000 entries of 12 bytes give the 12,000
   checked next. */
_Static_assert(sizeof(slist_entry) == 12, "an entry is three 32-bit fields");
_Static_assert(sizeof slist_table == 12000, "the table is the file's 12,000 bytes");
_Static_assert(SLIST_OK == 0 && SLIST_ERROR == 32, "the results of a load, a save and a hold");
/* Since -1 is shared by three results, it can be read only together with the function that
   returned it. */
_Static_assert(SLIST_BAD_NAME == -1 && SLIST_LOAD_SHORT == -1 && SLIST_SAVE_UNWRITABLE == -1,
               "-1 means what each function says");
_Static_assert(SLIST_LEFT_AS_IT_WAS == 0 && SLIST_LEFT_NEW_LIST == 1 &&
                   SLIST_LEFT_PART_WRITTEN == 2,
               "what a failed save left");

/* A failed check is counted and the run goes on, so one run shows every difference; main turns the
   count into the exit status. */
static int failures;

static void expect(int got, int wanted, const char* what) {
  if (got == wanted) return;
  printf("%s: %d, not %d\n", what, got, wanted);
  ++failures;
}

/* A failure's result and the errno it leaves. */
static void expect_failure(int got, int wanted, int error, const char* what) {
  /* Taken before anything else, because the printf in expect may change errno. The call under test
     has already run, as an argument. */
  const int was = errno;
  expect(got, wanted, what);
  if (was == error) return;
  printf("%s: errno %s, not %s\n", what, strerror(was), strerror(error));
  ++failures;
}

/* Mode "wb" empties an existing file in place. fclose comes first in the test so that the stream
   is closed even after a short write, and its own result counts because buffered bytes may fail
   only then. */
static int write_bytes(const char* name, const char* bytes, size_t size) {
  FILE* file = fopen(name, "wb");
  if (file == NULL) return -1;
  const int ok = fwrite(bytes, 1, size, file) == size;
  return fclose(file) == 0 && ok ? 0 : -1;
}

/* The errno a load, a save and a hold leave for each way they fail, in a
 * directory of their own under `dir`. */
static int check_errno(const char* dir) {
  char list[4096];
  char lock[4096];
  snprintf(list, sizeof list, "%s/errno.dat", dir);
  /* This must be the very lock file slist_hold uses for errno.dat, or the child's lock below would
     hold nothing up. */
  snprintf(lock, sizeof lock, "%s/.errno.dat.lock", dir);

  errno = 0;
  expect_failure(slist_load(""), SLIST_BAD_NAME, EINVAL, "slist_load(\"\")");
  expect_failure(slist_save(NULL), SLIST_BAD_NAME, EINVAL, "slist_save(NULL)");

  /* A directory in the list's place makes the load fail, and the save after it is refused because
     of that load, so the order matters. */
  if (mkdir(list, 0700) != 0) return -1;
  expect_failure(slist_load(list), SLIST_ERROR, EISDIR, "slist_load of a directory");
  expect_failure(slist_save(list), SLIST_ERROR, ECANCELED, "slist_save after that load");
  if (rmdir(list) != 0) return -1;

  /* One whole record (12 bytes, key 1 in little-endian order) and 3 bytes of the next: 15 bytes,
     without the literal's closing zero. */
  if (write_bytes(list, "\1\0\0\0\0\0\0\0\0\0\0\0abc", 15) != 0) return -1;
  expect_failure(slist_load(list), SLIST_LOAD_SHORT, ENODATA, "slist_load of 15 bytes");
  expect((int)slist_loaded_bytes(), 15, "slist_loaded_bytes after 15 bytes");
  expect(slist_replace_damaged(list), SLIST_OK, "slist_replace_damaged after that load");
  expect(slist_kept_file() != NULL, 1, "slist_kept_file after a repair");
  /* The first repair ended the damaged state, so a second has nothing to replace. */
  expect_failure(slist_replace_damaged(list), SLIST_ERROR, ECANCELED,
                 "slist_replace_damaged of a list that loads");
  if (unlink(list) != 0) return -1;
  expect(slist_load(list), SLIST_OK, "slist_load of no list");
  /* -1 tells a missing list from an empty file, which counts 0 bytes and is a short load. */
  expect((int)slist_loaded_bytes(), -1, "slist_loaded_bytes after no list");

  /* Another program's list, put in place after the load. */
  expect(slist_save(list), SLIST_OK, "slist_save of a new list");
  expect(slist_save_left(), SLIST_LEFT_NEW_LIST, "slist_save_left after a save");
  expect(slist_load(list), SLIST_OK, "slist_load of the new list");
  expect((int)slist_loaded_bytes(), 12000, "slist_loaded_bytes after a whole list");
  char other[12000];
  /* A whole list with key 9 in its first entry, written into the same file at the same 12,000
     bytes, so neither size nor inode gives the change away. */
  memset(other, 0, sizeof other);
  other[0] = 9;
  if (write_bytes(list, other, sizeof other) != 0) return -1;
  expect_failure(slist_save(list), SLIST_ERROR, ESTALE, "slist_save of a changed list");
  expect(slist_save_left(), SLIST_LEFT_AS_IT_WAS, "slist_save_left after that");

  /* Another process's turn, held all the wait long. */
  int ready[2];
  /* The parent blocks on this pipe until the child reports its lock, so the hold below cannot run
     too early. */
  if (pipe(ready) != 0) return -1;
  const pid_t holder = fork();
  if (holder == 0) {
    /* Opened after the fork, so the lock belongs to the child alone and goes when it dies. */
    const int fd = open(lock, O_RDONLY | O_CREAT, 0600);
    const char held = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)write(ready[1], &held, 1);
    pause();
    _exit(0);
  }
  char held = 'n';
  if (holder < 0 || read(ready[0], &held, 1) != 1 || held != 'y') return -1;
  /* A wait of 0 gives up at once, and even a shared hold is refused while the other lock is
     exclusive. */
  expect_failure(slist_hold(list, SLIST_HOLD_SHARED, 0), SLIST_ERROR, EWOULDBLOCK,
                 "slist_hold of a list another process holds");
  /* kill only sends the signal; waiting for the child makes sure its descriptors are closed, and
     the lock gone, before the next hold. */
  kill(holder, SIGKILL);
  (void)waitpid(holder, NULL, 0);
  close(ready[0]);
  close(ready[1]);
  expect(slist_hold(list, SLIST_HOLD_SHARED, 0), SLIST_OK, "slist_hold once it is let go");
  slist_release();
  return 0;
}

int main(int argc, char** argv) {
  /* Exit status 2 means the test could not be set up, as opposed to 1 for a wrong result. */
  if (argc != 2) return 2; /* a scratch directory of the test's own */
  char list[4096];
  char missing[4096];
  snprintf(list, sizeof list, "%s/c.dat", argv[1]);
  snprintf(missing, sizeof missing, "%s/no/such/dir/c.dat", argv[1]);

  expect(slist_load(NULL), -1, "slist_load(NULL)");
  expect(slist_save(""), -1, "slist_save(\"\")");
  expect(slist_hold(NULL, SLIST_HOLD_EXCLUSIVE, 0), -1, "slist_hold(NULL)");
  /* Valid indexes run from 0 to 999, so this and the next call try one past each end. */
  expect(slist_get_key(SLIST_SIZE), 0, "slist_get_key(SLIST_SIZE)");
  expect(slist_set_key(-1, 1), -1, "slist_set_key(-1)");
  /* These two need a table with no entry used, so they come before slist_alloc. */
  expect(slist_find(12345), SLIST_NONE, "slist_find on an empty table");
  expect(slist_oldest(), SLIST_NONE, "slist_oldest on an empty table");

  expect(slist_save(missing), -1, "slist_save into a missing directory");
  int index = slist_alloc();
  expect(slist_set_key(index, 7), 0, "slist_set_key");
  /* Set after slist_alloc, which clears every flag of the entry it hands out. */
  expect(slist_set_flags(index, SLIST_TRANSIENT_FLAGS | 1u), 0, "slist_set_flags");
  expect(slist_hold(list, SLIST_HOLD_EXCLUSIVE, SLIST_WAIT_FOREVER), 0, "slist_hold");
  expect(slist_save(list), 0, "slist_save");
  expect(slist_test_flags(index, SLIST_TRANSIENT_FLAGS), 0, "transient flags after a save");
  expect(slist_load(list), 0, "slist_load");
  slist_release();
  expect(slist_find(7), index, "slist_find after the load");
  expect(slist_kept_file() == NULL, 1, "slist_kept_file after a clean save");

  /* Five bytes are less than one record, so this load is short and the save after it must refuse. */
  FILE* short_list = fopen(list, "wb");
  if (short_list == NULL || fputs("short", short_list) < 0 || fclose(short_list) != 0) return 2;
  expect(slist_load(list), -1, "slist_load of a short list");
  expect(slist_save(list), 32, "slist_save after a failed load");
  if (check_errno(argv[1]) != 0) {
    printf("could not set up the errno checks: %s\n", strerror(errno));
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
