// The run's report for standard output. Lines are formatted by hand into one
// buffer that holds the largest report there can be, and goes out in a
// single write(2) on descriptor 1: a run removing hundreds of entries costs
// one system call rather than hundreds of printf calls, and a run that goes
// well never sets up stdio at all.
#ifndef DEDUP_REPORT_H_
#define DEDUP_REPORT_H_

#include <cstddef>

// 999 lines of "Duplicate of 999 at 999." and the total, with room to spare
// for lines copied in whole blocks.
inline constexpr size_t kReportCapacity = 32 * 1024;

// The few fields come before the text, so that a short report touches one
// page of memory, not two.
struct report {
  size_t length;
  size_t prefix_length;
  char prefix[32];  // "Duplicate of KEPT at ", for the lines that follow
  bool lost;        // a write to standard output failed
  int error;        // and why
  char text[kReportCapacity];
};

// Empties the report.
void report_start(report& r);

// The lines that follow report entries removed as duplicates of `kept`, an
// entry index.
void report_kept(report& r, int kept);

// "Duplicate of KEPT at REMOVED.", REMOVED an entry index.
void report_removed(report& r, int removed);

// "N duplicates found and removed."
void report_total(report& r, int removed);

// "N duplicates found; none removed (dry run)."
void report_total_dry_run(report& r, int found);

// Writes the buffered lines to standard output and empties the buffer.
void report_flush(report& r);

#endif  // DEDUP_REPORT_H_
