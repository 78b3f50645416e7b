// Report lines, formatted without printf.
#include "scan/report.h"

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

// Every line fits with the block copies' slack: a report kept whole holds
// them all and the total; a piece is never more than a line past full.
constexpr size_t kLongestLine = sizeof kDuplicateOf + 3 + sizeof kAt + 3 + 2;
constexpr size_t kSlack = 64;
static_assert((SLIST_SIZE - 1) * kLongestLine + sizeof kTotalDryRun + 11 + kSlack <=
              kReportCapacity);
static_assert(kReportPiece + kLongestLine + kSlack <= kReportCapacity);
// "Duplicate of " is the first thirteen bytes a line copies, "KEPT at " the
// next seven at most, and the byte after them is overwritten by the removed
// entry's index, which starts no later.
static_assert(sizeof kDuplicateOf - 1 == 13 && 3 + sizeof kAt - 1 <= sizeof kept_at::text);

// Writes all of text to fd, unless an earlier write failed; a failure is
// noted in the report.
void send(report& r, const char* text, size_t size) {
  const int fd = r.fd >= 0 ? r.fd : STDOUT_FILENO;
  size_t done = 0;
  while (done < size && !r.lost) {
    ssize_t n = write(fd, text + done, size - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR) {
      r.lost = true;
      r.error = n == 0 ? EIO : errno;
    }
  }
}

template <size_t N>
char* put_text(char* out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

// An entry index's digits (0 to 999).
char* put_index(char* out, int index) {
  const line_end& end = kLineEnds[static_cast<size_t>(index)];
  std::memcpy(out, end.text, sizeof end.text);
  return out + end.length - 2;
}

// Any count, though a count of entries is an index too.
char* put_count(char* out, char* end, int n) {
  if (n < 0 || n >= SLIST_SIZE) return std::to_chars(out, end, n).ptr;
  return put_index(out, n);
}

// The total line after the duplicate lines, which always leave room for it;
// the check says as much to the compiler.
template <size_t N>
void put_total(report& r, int count, const char (&text)[N]) {
  if (r.length > kReportCapacity - kSlack) return;
  char* out = put_count(r.text + r.length, r.text + kReportCapacity, count);
  r.length = static_cast<size_t>(put_text(out, text) - r.text);
}

}  // namespace

// Made when the program is compiled: "0.\n" to "999.\n".
constinit const std::array<line_end, 1000> kLineEnds = [] {
  std::array<line_end, 1000> table{};
  for (int n = 0; n < 1000; ++n) {
    line_end& e = table[static_cast<size_t>(n)];
    const int digits = n >= 100 ? 3 : n >= 10 ? 2 : 1;
    for (int i = digits - 1, rest = n; i >= 0; --i, rest /= 10) {
      e.text[i] = static_cast<char>('0' + rest % 10);
    }
    e.text[digits] = '.';
    e.text[digits + 1] = '\n';
    e.length = static_cast<char>(digits + 2);
  }
  return table;
}();

// Made when the program is compiled: "0 at " to "999 at ", each with the
// length of its line's prefix.
constinit const std::array<kept_at, 1000> kKeptAt = [] {
  std::array<kept_at, 1000> table{};
  for (size_t n = 0; n < 1000; ++n) {
    kept_at& k = table[n];
    const size_t digits = n >= 100 ? 3 : n >= 10 ? 2 : 1;
    for (size_t i = digits, rest = n; i > 0; --i, rest /= 10) {
      k.text[i - 1] = static_cast<char>('0' + rest % 10);
    }
    for (size_t i = 0; i < 4; ++i) k.text[digits + i] = kAt[i];
    k.prefix_length = static_cast<char>(sizeof kDuplicateOf - 1 + digits + sizeof kAt - 1);
  }
  return table;
}();

void report_start(report& r, int fd) {
  r.length = 0;
  r.fd = fd;
  r.lost = false;
  r.error = 0;
}

char* report_next_piece(report& r, char* out) {
  send(r, r.text, kReportPiece);
  const size_t past = static_cast<size_t>(out - (r.text + kReportPiece));
  std::memmove(r.text, r.text + kReportPiece, past);
  return r.text + past;
}

void report_total(report& r, int removed) { put_total(r, removed, kTotal); }

void report_total_dry_run(report& r, int found) { put_total(r, found, kTotalDryRun); }

void report_flush(report& r) {
  send(r, r.text, r.length);
  r.length = 0;
}
