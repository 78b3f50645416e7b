// Text from outside the program (a file name, a command-line argument, a
// line of a text it reads) as a message shows it: a byte that is not
// printable ASCII, or a backslash, is shown as \xHH, so that a newline or a
// control character in a name cannot make a message look like another, end
// it early or drive the terminal.
#ifndef TOOL_SUPPORT_SHOWN_TEXT_H_
#define TOOL_SUPPORT_SHOWN_TEXT_H_

#include <string>
#include <string_view>

// `text` escaped as above: "slist.dat" stays "slist.dat", "a\nb" is "a\x0ab".
std::string shown(std::string_view text);

// `text` escaped, a single quote too, between single quotes: "'x'".
std::string in_quotes(std::string_view text);

#endif  // TOOL_SUPPORT_SHOWN_TEXT_H_
