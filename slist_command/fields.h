// The fields a person names on the command line or in a list's text, with
// the values each can hold, and how a value that does not fit is told.
#ifndef SLIST_COMMAND_FIELDS_H_
#define SLIST_COMMAND_FIELDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "slist_command/numbers.h"

namespace slist_cli {

enum class field { index, key, flags, stamp };

struct field_range {
  const char* name;
  int64_t min;
  int64_t max;
};

const field_range& range_of(field f);

// Reads `text` as a value of `f`. On a fault, `reason` says what is wrong,
// naming the value: "invalid key 'x'", "index '1000' is out of range (0 to
// 999)".
bool read_field(field f, std::string_view text, int64_t* value, std::string* reason);

// Reads `text` as a stamp as a person gives it: seconds since 1970 (as
// read_field reads them), "now" (the system clock, held to the stamps a
// list can keep), or a UTC date and time as show prints one,
// "2024-01-01T00:00:00Z". On a fault, `reason` says what is wrong.
bool read_stamp(std::string_view text, int32_t* stamp, std::string* reason);

// `text` between single quotes, as a message shows what a text or a
// command line gave, escaped as tool_support/shown_text.h says, so that no
// input can make a message look like another or end it early.
std::string in_quotes(std::string_view text);

// A name (a file's, a command's) as a message shows it: escaped, unquoted.
std::string escaped(std::string_view text);

// The same reason for a number that arrived already read (from JSON).
std::string out_of_range_reason(field f, std::string_view text);

}  // namespace slist_cli

#endif  // SLIST_COMMAND_FIELDS_H_
