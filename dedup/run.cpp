// The story of a run: hold, load, scan, report, save, release.
#include "dedup/run.h"

#include <unistd.h>

#include <cstdio>

#include <slist/slist.h>

#include "scan/remove_duplicates.h"
#include "scan/report.h"
#include "tool_support/list_messages.h"
#include "tool_support/shown_text.h"
#include "tool_support/standard_output.h"

namespace {

report g_report;

// Whether everything meant for standard output reached it: the report,
// written outside stdio, and the error lines, which go through stdio after
// it.
bool report_delivered() { return output_delivered("dedup", g_report.lost ? g_report.error : 0); }

// The line of a failed load or save on standard output, after the reason
// on standard error. Apart, and cold: the name's buffer would otherwise
// deepen the stack of every run by four pages, which a run that goes well
// would be given and then touch.
[[gnu::noinline, gnu::cold]] int say_failed(const char* what, const char* list, int result) {
  char name[kShownSize];
  std::printf("error %d %s %s.\n", result, what, shown(list, name));
  (void)report_delivered();
  return kExitListUnchanged;
}

// A run that got no turn, or no list, fails as a load does.
int load_failed(const char* list, int result) {
  slist_release();
  return say_failed("loading", list, result);
}

}  // namespace

int dedup_run(const char* list, bool dry_run, int wait_ms, bool quiet) {
  // A quiet run's report stays in memory, and goes nowhere.
  report_start(g_report, quiet ? -1 : STDOUT_FILENO);

  // Held until the new list is in place, so that runs (and scripts using
  // flock(1)) take turns; a dry run only keeps writers out while it reads.
  int result = slist_hold(list, dry_run ? SLIST_HOLD_SHARED : SLIST_HOLD_EXCLUSIVE, wait_ms);
  if (result != SLIST_OK) {
    say_hold_failed("dedup", list, wait_ms);
    return load_failed(list, result);
  }
  result = slist_load(list);
  if (result != SLIST_OK) {
    say_load_failed("dedup", list, result);
    return load_failed(list, result);
  }
  // A name typed wrong would otherwise pass without a word.
  const bool no_list = no_list_was_found();

  // A list that is not there loads all free: nothing to scan.
  int removed = no_list ? 0 : remove_duplicates(g_report);
  if (dry_run) {
    // The entries were cleared in memory only; nothing is saved.
    slist_release();
    if (no_list) say_no_list("dedup", list, missing_list::read);
    report_total_dry_run(g_report, removed);
    if (!quiet) report_flush(g_report);
    return report_delivered() ? kExitDone : kExitReportLost;
  }
  report_total(g_report, removed);
  // The report goes out before the save starts, so that none of it can land
  // in a file the save opens should descriptor 1 be closed.
  if (!quiet) report_flush(g_report);

  result = slist_save(list);
  if (result != SLIST_OK) say_save_failed("dedup", list, no_list);
  slist_release();
  if (result != SLIST_OK) return say_failed("saving", list, result);
  if (no_list) say_no_list("dedup", list, missing_list::made);
  return report_delivered() ? kExitDone : kExitReportLost;
}
