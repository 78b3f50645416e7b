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
#include <cstdio>

#include <slist/slist.h>

#include "dedup/remove_duplicates.h"

namespace {

constexpr const char* kListFile = "slist.dat";

constexpr int kExitDone = 0;
constexpr int kExitListUnchanged = 1;
constexpr int kExitReportLost = 2;

// Whether everything written to standard output reached it, the last
// buffered bytes included.
bool report_delivered() {
  bool delivered = std::ferror(stdout) == 0;
  if (std::fclose(stdout) != 0) delivered = false;
  return delivered;
}

}  // namespace

int main() {
  // A reader that goes away must not stop the run between the scan and the
  // save: a broken pipe counts as lost output like any other write error.
  std::signal(SIGPIPE, SIG_IGN);

  int result = slist_load(kListFile);
  if (result != 0) {
    std::printf("error %d loading slist.dat.\n", result);
    (void)report_delivered();
    return kExitListUnchanged;
  }

  int removed = remove_duplicates(stdout);
  std::printf("%d duplicates found and removed.\n", removed);
  // The report goes out before the save starts, so that none of it can land
  // in a file the save opens.
  std::fflush(stdout);

  result = slist_save(kListFile);
  if (result != 0) {
    std::printf("error %d saving slist.dat.\n", result);
    (void)report_delivered();
    return kExitListUnchanged;
  }
  return report_delivered() ? kExitDone : kExitReportLost;
}
