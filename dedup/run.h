// One run of dedup, from loading the list to the exit status.
#ifndef DEDUP_RUN_H_
#define DEDUP_RUN_H_

// Exit statuses.
inline constexpr int kExitDone = 0;           // the tidied list is in place, the report written
inline constexpr int kExitListUnchanged = 1;  // the list could not be loaded or saved
inline constexpr int kExitReportLost = 2;     // the list is in place, the report was lost
inline constexpr int kExitUsage = 64;         // a refused command line (EX_USAGE): nothing touched

// How long a run waits for its turn on the list when no -w is given.
inline constexpr int kDefaultWaitMs = 10'000;

// The list a run tidies when no FILE is given.
inline constexpr const char* kDefaultList = "slist.dat";

// Holds the list `list` (see slist_hold), loads it, removes the entries with
// repeated keys, reports on standard output, saves the list, releases it
// and returns the exit status. A dry run holds the list shared, reports the
// same removals and saves nothing. A run that another process keeps waiting
// longer than `wait_ms` gives up as a failed load, and says why on standard
// error. Standard output is closed at the end, so that a late write error is
// seen; a report that could not be written is also said on standard error.
// The lines that name the list name it as given.
int dedup_run(const char* list = kDefaultList, bool dry_run = false, int wait_ms = kDefaultWaitMs);

#endif  // DEDUP_RUN_H_
