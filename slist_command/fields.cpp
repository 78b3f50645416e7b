/*
 * Turns text into a field's number or into the reason it cannot be one: the field picks a row of
 * limits, read_number applies them, and its verdict chooses the message.
 */
#include "slist_command/fields.h"

#include <slist/slist.h>

namespace slist_cli {

namespace {

// Rows follow the order of enum field, whose value is the subscript, so both must change together.
constexpr field_range kRanges[] = {
    {"index", 0, SLIST_SIZE - 1},
    {"key", 0, UINT32_MAX},
    {"flags", 0, UINT32_MAX},
    {"stamp", INT32_MIN, INT32_MAX},
};

}  // namespace

const field_range& range_of(field f) { return kRanges[static_cast<int>(f)]; }

std::string in_quotes(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  for (const char c : text) {
    // A plain char may be negative, and byte >> 4 would then index before kHex. A newline comes
    // out as \x0a.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\'' && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out + "'";
}

std::string out_of_range_reason(field f, std::string_view text) {
  const field_range& r = range_of(f);
  return std::string(r.name) + " " + in_quotes(text) + " is out of range (" +
         std::to_string(r.min) + " to " + std::to_string(r.max) + ")";
}

bool read_field(field f, std::string_view text, int64_t* value, std::string* reason) {
  const field_range& r = range_of(f);
  switch (read_number(text, r.min, r.max, value)) {
    case number_fault::none:
      return true;
    case number_fault::not_a_number:
      *reason = "invalid " + std::string(r.name) + " " + in_quotes(text);
      return false;
    case number_fault::out_of_range:
      *reason = out_of_range_reason(f, text);
      return false;
  }
  return false;
}

}  // namespace slist_cli
