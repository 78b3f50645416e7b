// Loading and saving the table as the list file.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include <slist/slist.h>

#include "slist/byte_order.h"
#include "slist/file_replacement.h"
#include "slist/sys.h"
#include "slist/whole_io.h"

namespace {

constexpr int kTooShort = -1;     // load: the file ended before the table did
constexpr int kCannotWrite = -1;  // save: the file cannot be opened for writing
constexpr int kIoError = 32;      // the file system reported an error

}  // namespace

int slist_load(const char* name) {
  int fd = slist_sys.open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) {
    // Only a list that does not exist yet starts empty. Any other reason not
    // to open it (no permission, say) must not let a later save replace it.
    if (errno != ENOENT) return kIoError;
    std::memset(slist_table, 0, sizeof slist_table);
    return 0;
  }
  // Reading straight into the table leaves the entries past a short file as
  // they were, and a record cut short holding the bytes that did arrive.
  table_to_file_order();
  bool failed = false;
  size_t got = read_whole(fd, slist_table, sizeof slist_table, &failed);
  table_to_host_order();
  (void)slist_sys.close(fd);  // nothing was written, so nothing can be lost here
  if (got == sizeof slist_table) return 0;
  return failed ? kIoError : kTooShort;
}

int slist_save(const char* name) {
  file_replacement replacement;
  if (!replacement_begin(replacement, name)) return kCannotWrite;
  for (int i = 0; i < SLIST_SIZE; ++i) slist_clear_flags(i, SLIST_TRANSIENT_FLAGS);
  table_to_file_order();
  bool written = replacement_finish(replacement, slist_table, sizeof slist_table);
  table_to_host_order();
  return written ? 0 : kIoError;
}
