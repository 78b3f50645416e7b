// The story of a run: load, scan, report, save.
#include "dedup/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <slist/slist.h>

#include "dedup/remove_duplicates.h"
#include "dedup/report.h"

namespace {

constexpr const char* kListFile = "slist.dat";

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

}  // namespace

int dedup_run(bool dry_run) {
  report_start(g_report);

  int result = slist_load(kListFile);
  if (result != 0) {
    std::printf("error %d loading slist.dat.\n", result);
    (void)output_delivered();
    return kExitListUnchanged;
  }

  int removed = remove_duplicates(g_report);
  if (dry_run) {
    // The entries were cleared in memory only; nothing is saved.
    report_total_dry_run(g_report, removed);
    report_flush(g_report);
    return output_delivered() ? kExitDone : kExitReportLost;
  }
  report_total(g_report, removed);
  // The report goes out before the save starts, so that none of it can land
  // in a file the save opens should descriptor 1 be closed.
  report_flush(g_report);

  result = slist_save(kListFile);
  if (result != 0) {
    std::printf("error %d saving slist.dat.\n", result);
    (void)output_delivered();
    return kExitListUnchanged;
  }
  return output_delivered() ? kExitDone : kExitReportLost;
}
