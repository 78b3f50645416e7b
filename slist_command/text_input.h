// The texts slist reads whole before it holds the list, a list's text for
// import and a script for batch: read from a file or standard input, and
// their faults said line by line, so that a text with any fault changes
// nothing.
#ifndef SLIST_COMMAND_TEXT_INPUT_H_
#define SLIST_COMMAND_TEXT_INPUT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace slist_cli {

struct text_fault {
  size_t line;  // 1 for the first; 0 for a fault of the whole text
  std::string reason;
};

// The whole of the text file `name` ("-": standard input). False, with the
// reason, when it cannot be read or is longer than 1 MiB, far more than
// any list's text or script; `what` names the text in that reason ("list's
// text": "longer than any list's text (1048576 bytes)").
bool read_text(const char* name, const char* what, std::string* text, std::string* reason);

// Says each fault on standard error as "slist: NAME:LINE: reason" (without
// LINE for a fault of the whole text), the first 20 of them, and then that
// nothing was written.
void say_faults(const char* name, const std::vector<text_fault>& faults);

// Calls `read(number, line)` for each line of `text` in turn, numbered from
// 1 and without its newline; a last line need not end in one.
template <typename Read>
void for_each_line(std::string_view text, Read read) {
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    read(++number, text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

// `text` without the UTF-8 byte order mark that editors on some systems
// begin a text with.
std::string_view without_byte_order_mark(std::string_view text);

}  // namespace slist_cli

#endif  // SLIST_COMMAND_TEXT_INPUT_H_
