// The story of a run: hold, load, scan, report, save, release.
#include "dedup/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <slist/slist.h>

#include "dedup/remove_duplicates.h"
#include "dedup/report.h"

namespace {

report g_report;

// Whether everything meant for standard output reached it. The error lines
// go through stdio, after the report; closing the stream flushes them and
// closes descriptor 1, where a file system may report a write error late.
// What was lost is said on standard error, as the standard tools do.
bool output_delivered() {
  int error = g_report.lost ? g_report.error : 0;
  if (error == 0 && std::ferror(stdout) != 0) error = errno;
  if (std::fclose(stdout) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  std::fprintf(stderr, "dedup: write error: %s\n", std::strerror(error));
  return false;
}

// Says that another process held the list for as long as the run would
// wait: "gave up at once", "after 1 second", "after 2.5 seconds".
void say_list_busy(const char* list, int wait_ms) {
  if (wait_ms == 0) {
    std::fprintf(stderr, "dedup: %s is held by another process; gave up at once\n", list);
    return;
  }
  const int ms = wait_ms % 1000;
  const int digits = ms == 0 ? 0 : ms % 100 == 0 ? 1 : ms % 10 == 0 ? 2 : 3;
  const int shown = digits == 1 ? ms / 100 : digits == 2 ? ms / 10 : ms;
  char fraction[8] = "";  // ".5", ".25", ".125": no trailing zeros
  if (digits > 0) std::snprintf(fraction, sizeof fraction, ".%0*d", digits, shown);
  std::fprintf(stderr, "dedup: %s is held by another process; gave up after %d%s second%s\n", list,
               wait_ms / 1000, fraction, wait_ms == 1000 ? "" : "s");
}

// A run that got no turn, or no list, fails as a load does.
int load_failed(const char* list, int result) {
  slist_release();
  std::printf("error %d loading %s.\n", result, list);
  (void)output_delivered();
  return kExitListUnchanged;
}

}  // namespace

int dedup_run(const char* list, bool dry_run, int wait_ms) {
  report_start(g_report, STDOUT_FILENO);

  // Held until the new list is in place, so that runs (and scripts using
  // flock(1)) take turns; a dry run only keeps writers out while it reads.
  int result = slist_hold(list, dry_run ? SLIST_HOLD_SHARED : SLIST_HOLD_EXCLUSIVE, wait_ms);
  if (result != 0) {
    if (errno == EWOULDBLOCK) say_list_busy(list, wait_ms);
    return load_failed(list, result);
  }
  result = slist_load(list);
  if (result != 0) return load_failed(list, result);

  int removed = remove_duplicates(g_report);
  if (dry_run) {
    // The entries were cleared in memory only; nothing is saved.
    slist_release();
    report_total_dry_run(g_report, removed);
    report_flush(g_report);
    return output_delivered() ? kExitDone : kExitReportLost;
  }
  report_total(g_report, removed);
  // The report goes out before the save starts, so that none of it can land
  // in a file the save opens should descriptor 1 be closed.
  report_flush(g_report);

  result = slist_save(list);
  slist_release();
  if (result != 0) {
    std::printf("error %d saving %s.\n", result, list);
    if (slist_kept_file() != nullptr) {
      std::fprintf(stderr,
                   "dedup: another program put its own list in place of %s during the save; it "
                   "could not be put back, and is kept as %s beside the list\n",
                   list, slist_kept_file());
    }
    (void)output_delivered();
    return kExitListUnchanged;
  }
  return output_delivered() ? kExitDone : kExitReportLost;
}
