// The names in a directory, read with getdents64(2) into a buffer on the
// stack: no allocation, unlike readdir(3)'s DIR.
#ifndef SLIST_DIRECTORY_ENTRIES_H_
#define SLIST_DIRECTORY_ENTRIES_H_

#include <sys/types.h>

#include "slist/sys.h"

namespace slist_detail {

// One entry as getdents64 gives it.
struct directory_entry {
  unsigned long long inode;
  long long offset;
  unsigned short length;
  unsigned char type;
  char name[1];  // as long as the entry's length allows, ended by '\0'
};

// Calls `each(name)` for every name in the directory open for reading as
// dir_fd, from its current offset, until `each` returns false or the names
// run out. False when reading the directory failed.
template <typename Each>
bool for_each_name(int dir_fd, Each each) {
  alignas(directory_entry) char entries[2048];
  for (ssize_t n; (n = slist_sys.getdents(dir_fd, entries, sizeof entries)) != 0;) {
    if (n < 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const directory_entry*>(entries + at);
      at += e->length;
      if (!each(static_cast<const char*>(e->name))) return true;
    }
  }
  return true;
}

}  // namespace slist_detail

#endif  // SLIST_DIRECTORY_ENTRIES_H_
