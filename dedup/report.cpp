// Report lines, formatted without printf.
#include "dedup/report.h"

#include <unistd.h>

#include <array>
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

// Entry indices and counts are below 1000, so their digits come from a
// table, four bytes a number, rather than from a conversion.
struct decimal {
  char digits[3];
  char length;
};

constexpr auto kDecimals = [] {
  std::array<decimal, 1000> table{};
  for (int n = 0; n < 1000; ++n) {
    decimal& d = table[static_cast<size_t>(n)];
    d.length = static_cast<char>(n >= 100 ? 3 : n >= 10 ? 2 : 1);
    for (int i = d.length - 1, rest = n; i >= 0; --i, rest /= 10) {
      d.digits[i] = static_cast<char>('0' + rest % 10);
    }
  }
  return table;
}();

void append(report& r, int n) {
  char* out = r.text + r.length;
  if (n < 0 || n >= 1000) {
    r.length = static_cast<size_t>(std::to_chars(out, r.text + kReportCapacity, n).ptr - r.text);
    return;
  }
  // Copying all four bytes is cheaper than three; the fourth is overwritten
  // by what follows, and make_room keeps it inside the buffer.
  const decimal& d = kDecimals[static_cast<size_t>(n)];
  std::memcpy(out, &d, sizeof d);
  r.length += static_cast<size_t>(d.length);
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
