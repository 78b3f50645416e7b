// Text from outside the program (a file name, a command-line argument, a
// line of a text it reads) as a message shows it, so that a newline or a
// control character in it cannot make a message look like another, end it
// early or drive the terminal.
#ifndef TOOL_SUPPORT_SHOWN_TEXT_H_
#define TOOL_SUPPORT_SHOWN_TEXT_H_

#include <climits>
#include <cstddef>
#include <string_view>

// Room for any path escaped whole: four bytes for each of PATH_MAX.
inline constexpr size_t kShownSize = 4 * PATH_MAX + 1;

// A name as messages show it, in `buffer`, which it returns: a control
// character (below 0x20, and 0x7F) is shown as \xHH, and every other byte
// as it is, so that "slist.dat", "liste-é.dat" and "a\b" read as they were
// typed, and "a<newline>b" shows as "a\x0ab". A name too long for the
// buffer ends in "...". Made without allocating, for dedup, which never
// sets up the C++ library's strings.
const char* shown(std::string_view text, char (&buffer)[kShownSize]);

// The same, written at `out`, which has `room` bytes (at least 4), ending in
// a NUL; its length.
size_t append_shown(char* out, size_t room, std::string_view text);

// A value from a text or a command line between single quotes: a byte that
// is not printable ASCII, a quote or a backslash is shown as \xHH, so that
// what a message quotes is exactly what was given: "'x'", "'\x27'".
const char* quoted(std::string_view text, char (&buffer)[kShownSize]);

#endif  // TOOL_SUPPORT_SHOWN_TEXT_H_
