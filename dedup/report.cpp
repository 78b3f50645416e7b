// Report lines, formatted without printf.
#include "dedup/report.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <slist/slist.h>

namespace {

constexpr char kDuplicateOf[] = "Duplicate of ";
constexpr char kAt[] = " at ";
constexpr char kTotal[] = " duplicates found and removed.\n";
constexpr char kTotalDryRun[] = " duplicates found; none removed (dry run).\n";

// Every line, and the total with any int, fits with the block copies' slack.
constexpr size_t kLongestLine = sizeof kDuplicateOf + 3 + sizeof kAt + 3 + 2;
static_assert((SLIST_SIZE - 1) * kLongestLine + sizeof kTotalDryRun + 11 + 64 <= kReportCapacity);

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

// Writes the digits of an entry index (0 to 999) at `out` and returns their
// end. Copying all four bytes of a table entry is cheaper than three; the
// fourth is overwritten by what follows.
char* put_index(char* out, int index) {
  const decimal& d = kDecimals[static_cast<size_t>(index)];
  std::memcpy(out, &d, sizeof d);
  return out + d.length;
}

// Any count, though a count of entries is an index too.
char* put_count(char* out, char* end, int n) {
  if (n < 0 || n >= SLIST_SIZE) return std::to_chars(out, end, n).ptr;
  return put_index(out, n);
}

template <size_t N>
char* put_text(char* out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

// The total line after the duplicate lines, which always leave room for it;
// the check says as much to the compiler.
template <size_t N>
void put_total(report& r, int count, const char (&text)[N]) {
  if (r.length > kReportCapacity - 64) return;
  char* out = put_count(r.text + r.length, r.text + kReportCapacity, count);
  r.length = static_cast<size_t>(put_text(out, text) - r.text);
}

}  // namespace

void report_start(report& r) {
  r.length = 0;
  r.prefix_length = 0;
  r.lost = false;
  r.error = 0;
}

void report_kept(report& r, int kept) {
  char* at = put_text(r.prefix, kDuplicateOf);
  at = put_text(put_index(at, kept), kAt);
  r.prefix_length = static_cast<size_t>(at - r.prefix);
}

void report_removed(report& r, int removed) {
  // The whole prefix block is copied, whatever its length: one fixed-size
  // copy, the bytes past its end overwritten at once.
  char* out = r.text + r.length;
  std::memcpy(out, r.prefix, sizeof r.prefix);
  out = put_index(out + r.prefix_length, removed);
  std::memcpy(out, ".\n", 2);
  r.length = static_cast<size_t>(out + 2 - r.text);
}

void report_total(report& r, int removed) { put_total(r, removed, kTotal); }

void report_total_dry_run(report& r, int found) { put_total(r, found, kTotalDryRun); }

void report_flush(report& r) {
  size_t done = 0;
  while (done < r.length && !r.lost) {
    ssize_t n = write(STDOUT_FILENO, r.text + done, r.length - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR) {
      r.lost = true;
      r.error = n == 0 ? EIO : errno;
    }
  }
  r.length = 0;
}
