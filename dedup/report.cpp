// Report lines, formatted without printf.
#include "dedup/report.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace {

// Longer than any line: the two longest numbers are 11 characters each.
constexpr size_t kLongestLine = 64;

template <size_t N>
void append(report& r, const char (&text)[N]) {
  std::memcpy(r.text + r.length, text, N - 1);
  r.length += N - 1;
}

void append(report& r, int n) {
  r.length = static_cast<size_t>(std::to_chars(r.text + r.length, r.text + kReportCapacity, n).ptr -
                                 r.text);
}

void make_room(report& r) {
  if (kReportCapacity - r.length < kLongestLine) report_flush(r);
}

}  // namespace

void report_duplicate(report& r, int kept, int removed) {
  make_room(r);
  append(r, "Duplicate of ");
  append(r, kept);
  append(r, " at ");
  append(r, removed);
  append(r, ".\n");
}

void report_total(report& r, int removed) {
  make_room(r);
  append(r, removed);
  append(r, " duplicates found and removed.\n");
}

void report_flush(report& r) {
  size_t done = 0;
  while (done < r.length && !r.lost) {
    ssize_t n = write(STDOUT_FILENO, r.text + done, r.length - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR)
      r.lost = true;
  }
  r.length = 0;
}
