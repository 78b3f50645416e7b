// Numbers as people and scripts write them on a command line or in a list's
// text: decimal, or hexadecimal after "0x", with a '-' before a negative
// one. Nothing else is taken: no '+', no spaces, no octal, nothing after the
// digits.
#ifndef SLIST_COMMAND_NUMBERS_H_
#define SLIST_COMMAND_NUMBERS_H_

#include <cstdint>
#include <string_view>

namespace slist_cli {

enum class number_fault {
  none,
  not_a_number,  // no digits, or something besides them
  out_of_range,  // a number, but not one from min to max
};

// Ranges are those of 32-bit fields, well inside int64_t's.
number_fault read_number(std::string_view text, int64_t min, int64_t max, int64_t* value);

}  // namespace slist_cli

#endif  // SLIST_COMMAND_NUMBERS_H_
