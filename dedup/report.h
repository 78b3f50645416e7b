// The run's report for standard output. Lines are formatted by hand into one
// buffer that goes out in a single write(2) on descriptor 1: a run removing
// hundreds of entries costs one system call rather than hundreds of printf
// calls, and a run that goes well never sets up stdio at all.
#ifndef DEDUP_REPORT_H_
#define DEDUP_REPORT_H_

#include <cstddef>

inline constexpr size_t kReportCapacity = 32 * 1024;  // every line of the largest report

struct report {
  char text[kReportCapacity];
  size_t length;
  bool lost;  // a write to standard output failed
};

// "Duplicate of KEPT at REMOVED."
void report_duplicate(report& r, int kept, int removed);

// "N duplicates found and removed."
void report_total(report& r, int removed);

// Writes the buffered lines to standard output and empties the buffer.
void report_flush(report& r);

#endif  // DEDUP_REPORT_H_
