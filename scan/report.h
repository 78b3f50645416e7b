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

// The lines of the entries removed as duplicates of one kept entry, made
// through this cursor: a scan keeps its fields in registers while it walks.
struct removal_lines {
  // "Duplicate of KEPT at ", copied whole into each line: a vector (two
  // 16-byte registers on x86-64), which a loop can hold in registers where
  // an array would be kept in memory.
  using block = char __attribute__((vector_size(32)));
  using half = char __attribute__((vector_size(16)));  // what a loop holds in a register
  block prefix;
  size_t prefix_length;
  char* out;         // where the next line goes
  char* piece_full;  // past this, the report's first piece goes out
  report* r;
};

// Starts the lines of entries removed as duplicates of `kept`, an entry
// index.
removal_lines report_kept(report& r, int kept);

// Sends out the report's full first piece, moves what is past it (the text
// up to `out`) to the start, and returns where the next line goes. It takes
// values, not the cursor, so that the cursor can stay in registers.
[[gnu::noinline, gnu::cold]] char* report_next_piece(report& r, char* out);

// "Duplicate of KEPT at REMOVED.", REMOVED an entry index (0 to 999), at
// `out` in the lines of `kept` (a copy of the cursor's prefix and its
// length); returns where the next line goes. The whole prefix block and the
// whole line end are copied, whatever their lengths: two fixed-size copies,
// the bytes past their ends overwritten by the next line. The caller asks
// report_piece_full after each line and, when it is, sends the piece out
// (report_piece_out) before the next. It takes values, and the asking needs
// no call, so that a loop of lines keeps them all in registers.
inline char* report_removed(char* out, removal_lines::half prefix_start,
                            removal_lines::half prefix_rest, size_t prefix_length, int removed) {
  const line_end& end = kLineEnds[static_cast<size_t>(removed)];
  std::memcpy(out, &prefix_start, sizeof prefix_start);
  std::memcpy(out + sizeof prefix_start, &prefix_rest, sizeof prefix_rest);
  std::memcpy(out + prefix_length, &end, sizeof end);
  return out + prefix_length + static_cast<size_t>(end.length);
}

// Whether the piece is full, and the lines must go out (report_piece_out)
// before more are added.
inline bool report_piece_full(const removal_lines& lines) { return lines.out >= lines.piece_full; }

// Sends out the full piece; the lines go on after what is left of it.
inline void report_piece_out(removal_lines& lines) {
  lines.out = report_next_piece(*lines.r, lines.out);
}

// Ends the lines of one kept entry.
void report_kept_done(const removal_lines& lines);

// "N duplicates found and removed."
void report_total(report& r, int removed);

// "N duplicates found; none removed (dry run)."
void report_total_dry_run(report& r, int found);

// Writes the buffered lines to the report's descriptor (standard output when
// it was kept whole) and empties the buffer.
void report_flush(report& r);

#endif  // SCAN_REPORT_H_
