// The run's report for standard output. Lines are formatted by hand into a
// buffer, without printf, and go out in write(2) calls on descriptor 1 of
// 4 KB each as the buffer fills, and the rest at the end: a run removing
// hundreds of entries costs a few system calls rather than hundreds of
// printf calls, touches one or two pages of buffer, and a run that goes well
// never sets up stdio at all.
#ifndef SCAN_REPORT_H_
#define SCAN_REPORT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// What goes out in one write while the report is made: with the report's
// fields and a line's slack, one page.
inline constexpr size_t kReportPiece = 4096 - 128;

// 999 lines of "Duplicate of 999 at 999." and the total, with room to spare
// for lines copied in whole blocks: what a report kept whole in memory (for
// tests) can hold.
inline constexpr size_t kReportCapacity = 32 * 1024;

// The few fields come before the text, on the same page as the first piece,
// so that a report sent in pieces touches one page of memory.
struct alignas(4096) report {
  size_t length;
  int fd;     // where pieces go as they fill, or -1 to keep the whole report
  bool lost;  // a write to standard output failed
  int error;  // and why
  alignas(64) char text[kReportCapacity];
};

// Empties the report. With `fd` >= 0 it goes out to fd in pieces as it
// fills; with -1 it stays whole in `text` until report_flush.
void report_start(report& r, int fd);

// An entry index's digits, then ".\n", in eight bytes whose last says how
// many of the others count: one eight-byte copy ends any removal's line.
struct line_end {
  char text[7];
  char length;
};
extern const std::array<line_end, 1000> kLineEnds;

// The duplicate lines are made through a cursor, `out` in the report's
// text, which a scan keeps in a register from the first line to the last
// (report_lines_start, report_lines_end). Each line is "Duplicate of "
// (sixteen bytes copied whole), then "KEPT at " (eight bytes of kKeptAt),
// then "REMOVED.\n" (eight bytes of kLineEnds): three fixed-size copies,
// each past its text by a few bytes that the next copy, or the next line,
// overwrites.

// Where the next line goes.
inline char* report_lines_start(report& r) { return r.text + r.length; }

// Where the report's first piece is full: at its end when the report goes
// out in pieces, else at the end of what it can hold whole.
inline const char* report_piece_end(const report& r) {
  return r.fd >= 0 ? r.text + kReportPiece : r.text + kReportCapacity;
}

// Sends out the report's full first piece, moves what is past it (the text
// up to `out`) to the start, and returns where the next line goes. Asked
// for when `out` reaches report_piece_end, before the next line: outside a
// loop of lines, which then holds its values in registers.
[[gnu::noinline, gnu::cold]] char* report_next_piece(report& r, char* out);

// Ends the lines, `out` past the last.
inline void report_lines_end(report& r, const char* out) {
  r.length = static_cast<size_t>(out - r.text);
}

// "KEPT at " for each kept entry's lines, in the bytes of a line from its
// fourteenth on, made when the program is compiled; its last byte, which
// the removed entry's index always overwrites, is the length of "Duplicate
// of KEPT at ". One load a kept entry.
struct kept_at {
  char text[7];
  char prefix_length;
};
extern const std::array<kept_at, 1000> kKeptAt;

// "Duplicate of KEPT at REMOVED." at `out`, REMOVED an entry index (0 to
// 999), KEPT's bytes of kKeptAt in `kept`; returns where the next line goes.
inline char* report_removed(char* out, uint64_t kept, size_t prefix_length, int removed) {
  static constexpr char kDuplicateOf[16] = {'D', 'u', 'p', 'l', 'i', 'c', 'a', 't',
                                            'e', ' ', 'o', 'f', ' ', ' ', ' ', ' '};
  const line_end& end = kLineEnds[static_cast<size_t>(removed)];
  std::memcpy(out, kDuplicateOf, sizeof kDuplicateOf);
  std::memcpy(out + 13, &kept, sizeof kept);
  std::memcpy(out + prefix_length, &end, sizeof end);
  return out + prefix_length + static_cast<size_t>(end.length);
}

// "N duplicates found and removed."
void report_total(report& r, int removed);

// "N duplicates found; none removed (dry run)."
void report_total_dry_run(report& r, int found);

// Writes the buffered lines to the report's descriptor (standard output when
// it was kept whole) and empties the buffer.
void report_flush(report& r);

#endif  // SCAN_REPORT_H_
