// The slot list: one fixed table of SLIST_SIZE entries for the whole process,
// the operations on single entries, and the list file that keeps the table
// between runs.
//
// Contract:
// - Entry indices are signed; 0 to SLIST_SIZE - 1 are valid and SLIST_NONE
//   (-1) means "no entry". Every operation on one entry checks its index; an
//   invalid index changes nothing and gives the invalid-index answer (0 for
//   readers, -1 for writers). A search's result can therefore be handed
//   straight to an operation.
// - Nothing here prints, throws or allocates; results are return values.
//   slist_load, slist_save and slist_hold give SLIST_OK (0), -1 (named for
//   what it means to each: SLIST_BAD_NAME for a null or empty name,
//   SLIST_LOAD_SHORT, SLIST_SAVE_UNWRITABLE) or SLIST_ERROR (32), and after
//   a failure errno says why, as each function documents.
// - slist_table starts all zero (every entry free) and may be read and
//   cleared directly by callers that scan it.
// - The list file is SLIST_SIZE little-endian records of 12 bytes (key,
//   flags, stamp) and nothing else. slist_save replaces it atomically: after
//   a crash or a failed save the file holds either its old bytes or its new
//   ones (except where it must be rewritten in place; see slist_save).
// - The only state besides the table is what slist_load remembers for the
//   next slist_save of the same name (see slist_load), and the list this
//   process holds (see slist_hold).
#ifndef SLIST_SLIST_H_
#define SLIST_SLIST_H_

#include <stdint.h>

// The interface is plain C in shape, and this header is valid C99 as well as
// C++17: C++ callers get typed constants, C callers the same values as
// macros and an enum.
#ifdef __cplusplus
extern "C" {
#endif

// Only the interface is visible from the shared library.
#if defined(SLIST_BUILDING) && defined(__GNUC__)
#define SLIST_API __attribute__((visibility("default")))
#else
#define SLIST_API
#endif

typedef struct slist_entry {
  uint32_t key;    // 0 marks a free entry
  uint32_t flags;  // bits 16 to 31 are transient: every save clears them
  int32_t stamp;   // seconds since 1970-01-01 00:00:00 UTC
} slist_entry;

#ifdef __cplusplus
static_assert(sizeof(slist_entry) == 12, "a table entry is one 12-byte file record");
inline constexpr int SLIST_SIZE = 1000;
inline constexpr int SLIST_NONE = -1;
inline constexpr uint32_t SLIST_TRANSIENT_FLAGS = 0xFFFF0000u;
inline constexpr int SLIST_HOLD_EXCLUSIVE = 0;
inline constexpr int SLIST_HOLD_SHARED = 1;
inline constexpr int SLIST_WAIT_FOREVER = -1;
inline constexpr int SLIST_OK = 0;
inline constexpr int SLIST_BAD_NAME = -1;
inline constexpr int SLIST_LOAD_SHORT = -1;
inline constexpr int SLIST_SAVE_UNWRITABLE = -1;
inline constexpr int SLIST_ERROR = 32;
inline constexpr int SLIST_LEFT_AS_IT_WAS = 0;
inline constexpr int SLIST_LEFT_NEW_LIST = 1;
inline constexpr int SLIST_LEFT_PART_WRITTEN = 2;
#else
enum { SLIST_SIZE = 1000, SLIST_NONE = -1 };
enum { SLIST_HOLD_EXCLUSIVE = 0, SLIST_HOLD_SHARED = 1, SLIST_WAIT_FOREVER = -1 };
enum { SLIST_OK = 0, SLIST_BAD_NAME = -1, SLIST_LOAD_SHORT = -1, SLIST_SAVE_UNWRITABLE = -1 };
enum { SLIST_ERROR = 32 };
enum { SLIST_LEFT_AS_IT_WAS = 0, SLIST_LEFT_NEW_LIST = 1, SLIST_LEFT_PART_WRITTEN = 2 };
#define SLIST_TRANSIENT_FLAGS ((uint32_t)0xFFFF0000u)
#endif

SLIST_API extern slist_entry slist_table[SLIST_SIZE];

// Single entries. Readers give 0 and writers -1 for an invalid index.
SLIST_API uint32_t slist_get_key(int index);
SLIST_API int slist_set_key(int index, uint32_t key);
SLIST_API int slist_test_flags(int index, uint32_t mask);  // 1 if any bit of mask is set, else 0
SLIST_API int slist_set_flags(int index, uint32_t mask);
SLIST_API int slist_clear_flags(int index, uint32_t mask);
SLIST_API int slist_set_stamp(int index, int32_t stamp);

// The lowest index whose key equals `key`, or SLIST_NONE. Key 0 finds the
// lowest free entry.
SLIST_API int slist_find(uint32_t key);

// The used entry with the smallest stamp (signed; the lowest index among
// equals), or SLIST_NONE when no entry is used.
SLIST_API int slist_oldest(void);

// An entry for new content: the lowest free entry, or else the oldest used
// one. Its flags are cleared and its stamp set to now; its key is left as it
// was, so a free entry stays free until the caller sets a key. Always a valid
// index on a table of SLIST_SIZE entries.
SLIST_API int slist_alloc(void);

// Fills the table from the named file. SLIST_OK (0): read, or the file does
// not exist (the table is then all free; slist_loaded_bytes tells which).
// -1: SLIST_LOAD_SHORT, the file holds fewer than SLIST_SIZE records (the
// bytes that arrived stay in the table; errno ENODATA, and
// slist_loaded_bytes says how many arrived), or SLIST_BAD_NAME, the name is
// null or empty (the table is untouched; errno EINVAL). SLIST_ERROR (32):
// the file exists but cannot be opened, or reading it failed; errno is what
// the system gave (EACCES, EISDIR for a directory, EIO, ...). A FIFO with no
// writer reads as an empty file at once.
//
// The one piece of state kept between calls: the load remembers the name it
// was given, which file that name led to (device and inode) and every byte
// it read, or that it led to no file. A later slist_save of the same name
// goes on only while the name still leads to that same file, holding the
// same bytes (or still to no file), so that a file someone else wrote or put
// in its place meanwhile is never overwritten with the older list, whatever
// its time stamps say. After a successful save the file and bytes just
// written are the ones remembered. A save of any other name is not checked.
SLIST_API int slist_load(const char* name);

// Clears the transient flags of every entry and writes the table to the named
// file. SLIST_OK (0): written and synced. -1: SLIST_SAVE_UNWRITABLE, the
// file cannot be opened for writing (errno as the open gave it: EACCES,
// EROFS, ENOENT for a directory that does not exist, ...), or
// SLIST_BAD_NAME (errno EINVAL); the table is untouched and nothing was
// created. SLIST_ERROR (32): the save failed, and errno says why:
// - ESTALE: the name no longer leads to the file its last load read, or
//   that file no longer holds the bytes the load read: another program
//   changed or replaced the list meanwhile, and its list is left as it is;
// - ECANCELED: the last load of this name failed (a list that could not be
//   read whole is not replaced until a load of it works);
// - else what the failing call gave (ENOSPC, EDQUOT, EIO, ...).
// slist_save_left then says what the file holds: its old bytes, unless the
// failure came after the new file was renamed into place (only syncing its
// directory failed) or the file was being rewritten in place. That happens
// where a rename would not keep the file as it was: a file that is not a
// regular file, that has more than one name, whose owner, group, mode or
// extended attributes a new file cannot be given, or whose directory
// refuses the new file or the rename or cannot be opened to be synced, or
// that is a mount point or in a directory that lets no file go
// (append-only); the file is then read back just before it is written, so
// that a change made meanwhile is not written over (ESTALE).
SLIST_API int slist_save(const char* name);

// Mends a damaged list: after a slist_load of `name` that gave
// SLIST_LOAD_SHORT, writes the table as the whole list, as slist_save does
// (the caller has made the records the file lacked what they are to be,
// free as a rule), so long as the name still leads to the file that load
// read, holding exactly the bytes it read (else ESTALE, and nothing is
// written); the damaged file's bytes are kept, as a copy made and synced
// before the list is replaced, under a name of its own beside the new list,
// "NAME.XXXXXXXX.damaged" (with the list's owner and mode where they can be
// given), which slist_kept_file gives: at no moment, and after no crash,
// are they only under a temporary name. The results are slist_save's, and so is slist_save_left.
// ECANCELED: the last load of this name did not find a damaged list (a list that loads is saved
// with slist_save; one that could not be read at all is not known to be damaged). ENOTSUP: the list
// would have to be rewritten in place (see slist_save), which would keep nothing of the damaged
// file; nothing was written. Where that shows only when the directory refuses the rename (a mount
// point, an append-only directory), errno is the refusal's (EBUSY, EPERM), and nothing is written
// either. A plain slist_save after such a load still refuses.
SLIST_API int slist_replace_damaged(const char* name);

// After a slist_save that failed: what the list file holds.
// SLIST_LEFT_AS_IT_WAS: what it held before the save (or still no file).
// SLIST_LEFT_NEW_LIST: the new list, in place, though not known to survive
// a crash (syncing its directory failed), or with the old list left under a
// temporary name beside it. SLIST_LEFT_PART_WRITTEN: it was being rewritten
// in place, and may hold the new bytes up to the failure and the old ones
// after them. After a save that worked, SLIST_LEFT_NEW_LIST.
SLIST_API int slist_save_left(void);

// After slist_load: how many bytes of the file it read (SLIST_SIZE * 12 for
// a whole list, fewer for a short file, 0 where it could not be opened), or
// -1 when the name led to no file and the table was made all free: a caller
// can say that no list was found rather than show an empty one silently.
SLIST_API long slist_loaded_bytes(void);

// After a slist_replace_damaged that replaced the list: the name, in the
// list's directory, that the damaged file has now. After a slist_save that
// returned 32: the name, in the list's directory,
// under which another program's file was kept because it came out of the
// list's place during the save and could not be put back (that program
// renamed its file over the list at the same moment); NULL when there is
// none. That file is left for its owner: nothing ever removes it. Only where
// the directory refused it any name of its own is this the temporary name
// it came out under (ending in ".tmp"), which the next save takes for a
// killed save's leftover and clears: it is to be moved away before then.
SLIST_API const char* slist_kept_file(void);

// Taking turns: holds the list `name` for this process until slist_release.
// `shared` (SLIST_HOLD_SHARED) is for reading and lets other readers hold it
// too; SLIST_HOLD_EXCLUSIVE, for a load and a save, waits until nobody else
// holds it. Waits at most `wait_ms` milliseconds: 0 does not wait at all,
// SLIST_WAIT_FOREVER has no limit.
//
// The turn is an flock(2) lock on the list's lock file, ".NAME.lock" beside
// the list file itself (through symbolic links, beside the file they lead
// to, or will lead to), which is made the first time a list is held, with
// the list's owner, group and permissions as far as they can be given, and
// is never replaced or removed: `flock .slist.dat.lock COMMAND` and any
// program that locks that file with flock(2) take turns with the tools, and
// with every program that calls slist_hold, before, during and after every
// save. Two runs that find no list take turns too, and the second loads the
// list the first created.
//
// A process started within another's turn works in it: where the lock file
// is locked through a descriptor this process inherited (one without
// close-on-exec, as flock(1) and `slist hold` hand their command, and as
// slist_hold_across_exec leaves them), the hold is that turn, at once, and
// releasing it leaves the caller holding it. Only the lock file is joined:
// processes started within one turn take turns among themselves on the
// list file's own lock. A caller's shared turn allows only a shared hold:
// an exclusive one fails with errno EDEADLK, since it would wait for ever. Linux's /proc tells
// which locks a descriptor holds; without it, a process waits for its caller like any other.
//
// The list file itself is locked as well, after the turn, so that older
// programs that lock only the list (and flock(1) on the list) keep taking
// turns with this one. Where no lock file can be made (a directory this
// process may not write, a read-only file system) that lock is the only
// one; the save then rewrites the list in place, so it is not replaced. A
// lock file this process may not open, another user's link in a sticky
// directory anyone may write (which the kernel would not follow either),
// and anything but a regular file under the lock file's name are refused. The
// save replaces the file, so once the lock is taken the name is looked at
// again, and the new file is locked if the list was replaced meanwhile. A
// save under an exclusive hold locks its new file before it takes the
// list's place, and the hold moves to it. Only a regular file is locked: a
// name that leads to no file, a pipe or a device (which, held open, would
// make the process its own reader) is held by the turn alone, and on a
// file system without locks the hold holds nothing.
//
// SLIST_OK (0): held (or held as nothing, as above). SLIST_BAD_NAME (-1):
// the name is null or empty (errno EINVAL). SLIST_ERROR (32): not held, and
// errno says why: EWOULDBLOCK when another process held the list all the
// wait long, EDEADLK for an exclusive hold within a shared turn, EACCES for
// a lock file or link that may not be used, EINVAL for something else under
// the lock file's name, else what opening or locking it gave. A new hold
// releases the one before. The process's exit releases it too.
SLIST_API int slist_hold(const char* name, int shared, int wait_ms);

// Ends the hold, if any; the next holder's turn begins.
SLIST_API void slist_release(void);

// Hands the turn to the programs this process starts: the lock file's
// descriptor stays open across exec, so that a run of dedup or slist (or
// any program that calls slist_hold) started now works within this
// process's turn rather than wait for it, and this process lets go of the
// list file itself, which those runs take turns on among themselves. Call
// this after the last save and before starting the programs; a later load
// or save looks at the list afresh. 0: done. -1: nothing is held. 32: there
// is no lock file (errno ENOLCK: none can be made here, or the file system
// has no locks), or its descriptor could not be changed.
SLIST_API int slist_hold_across_exec(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SLIST_SLIST_H_
