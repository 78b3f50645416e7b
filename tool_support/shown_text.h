// Text from outside the program (a file name, a command-line argument, a
// line of a text it reads) as a message shows it: a byte that is not
// printable ASCII, or a backslash, is shown as \xHH, so that a newline or a
// control character in a name cannot make a message look like another, end
// it early or drive the terminal.
#ifndef TOOL_SUPPORT_SHOWN_TEXT_H_
#define TOOL_SUPPORT_SHOWN_TEXT_H_

#include <climits>
#include <cstddef>
#include <string_view>

// Room for any path escaped whole: four bytes for each of PATH_MAX.
inline constexpr size_t kShownSize = 4 * PATH_MAX + 1;

// `text` escaped as above into `buffer`, which it returns: "slist.dat"
// stays "slist.dat", "a\nb" is "a\x0ab". Text too long for it ends in
// "...". Made without allocating, for dedup, which never sets up the C++
// library's strings.
const char* shown(std::string_view text, char (&buffer)[kShownSize]);

// `text` escaped, a single quote too, between single quotes: "'x'".
const char* quoted(std::string_view text, char (&buffer)[kShownSize]);

#endif  // TOOL_SUPPORT_SHOWN_TEXT_H_
