// dedup: removes the entries of ./slist.dat whose key repeats the key of a
// lower-numbered entry, reports each removal and the total, and writes the
// list back. Arguments are ignored.
//
// Exit status:
//   0  the tidied list is in place and the report was written;
//   1  the list could not be loaded or saved: slist.dat is as it was,
//      unless the save failed while rewriting it in place or only in
//      syncing its directory after the rename;
//   2  the tidied list is in place, but the report could not be written.
#include <csignal>

#include "dedup/run.h"

int main() {
  // A reader that goes away must not stop the run between the scan and the
  // save: a broken pipe counts as lost output like any other write error.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor may a file size limit end it without a word: a write past the limit
  // then fails with EFBIG, and the run reports it as a write error.
  std::signal(SIGXFSZ, SIG_IGN);
  return dedup_run();
}
