// One run of dedup, from loading ./slist.dat to the exit status.
#ifndef DEDUP_RUN_H_
#define DEDUP_RUN_H_

// Exit statuses.
inline constexpr int kExitDone = 0;           // the tidied list is in place, the report written
inline constexpr int kExitListUnchanged = 1;  // the list could not be loaded or saved
inline constexpr int kExitReportLost = 2;     // the list is in place, the report was lost
inline constexpr int kExitUsage = 64;         // an unknown option (EX_USAGE): nothing was touched

// Loads ./slist.dat, removes the entries with repeated keys, reports on
// standard output, saves the list and returns the exit status. A dry run
// reports the same removals and saves nothing. Standard output is closed at
// the end, so that a late write error is seen; a report that could not be
// written is also said on standard error.
int dedup_run(bool dry_run = false);

#endif  // DEDUP_RUN_H_
