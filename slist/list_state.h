// The slot list's state besides the table: which file the last load of a
// name read, and the list this process holds (see slist_hold). Both name the
// list by the one buffer below, so that the usual run, which holds, loads
// and saves a single short name, touches one page of it.
#ifndef SLIST_LIST_STATE_H_
#define SLIST_LIST_STATE_H_

#include <sys/stat.h>

#include <climits>

#include "slist/file_identity.h"

namespace slist_detail {

// The turn itself: the list's lock file (see list_lock_file.h).
struct held_turn {
  bool locked;       // fd is open and locked by this process
  bool joined;       // the turn is the caller's, held through a descriptor it handed down
  bool beside_name;  // fd is the lock file beside the name, until the name is found no link
  int fd;
  dev_t device;  // the lock file's
  ino_t inode;
};

struct held_list {
  bool active;        // slist_hold succeeded and nothing released it since
  bool shared;        // a shared hold, for reading only
  bool name_is_held;  // list_state::name is the name given to slist_hold
  bool locked;        // fd is open and locked, by this process or by the caller whose turn
                      // it works in (see inherited_lock.h); false when there was nothing to lock
  bool readable;      // fd was opened for reading
  bool writable;      // fd was opened for writing, so the save may use it
  bool through_link;  // the last component of the name is a symbolic link
  bool absent;        // the name led to no file when the hold was taken
  bool status_known;  // `status` is the file's since it was locked
  int fd;
  struct stat status;  // the locked file's
};

struct loaded_list {
  bool known;    // list_state::name was loaded, and `file` is what it led to
  bool failed;   // that load failed: the list is not to be replaced
  bool damaged;  // that load found fewer bytes than a list, which `file` holds (see
                 // slist_replace_damaged)
  long bytes;    // see slist_loaded_bytes: read by the last load, or -1 for no file
  file_identity file;
};

struct list_state {
  bool touched;  // see touch_state
  held_turn turn;
  held_list held;
  loaded_list loaded;
  int save_left;            // see slist_save_left
  char kept[NAME_MAX + 1];  // see slist_kept_file; "" for none
  char name[PATH_MAX];      // last, so that a short name touches one page
};

extern list_state g_state;

// A name a call was given, compared with the state's name once, where the
// call begins: what the load, the save and the hold know of the list is
// theirs to use only while `kept`.
struct given_name {
  const char* text;
  bool kept;  // text is the state's name
};

given_name look_up_name(const char* name);

// Writes to the state before a call first reads it: a page a process reads
// first is faulted in twice, as the shared zero page and then as its own.
inline void touch_state() {
  g_state.touched = true;
  asm volatile("" ::: "memory");  // the store first, as written
}

// Makes the name the state's name, unless it is already: the hold's and the
// load's knowledge then go with the old one. A name that does not fit is
// not kept, and then nothing is known of it (false).
bool keep_name(given_name& name);

// What a load of `name` found: the file it read (or that there was none),
// or that it failed, and the list is then not to be replaced by a table
// that does not hold it until a load of it works.
void remember_load(given_name& name, const file_identity& file);
void remember_failed_load(given_name& name);

}  // namespace slist_detail

#endif  // SLIST_LIST_STATE_H_
