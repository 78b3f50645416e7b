/*
 * Reads one whole number by splitting off the sign and the 0x, parsing the digits as unsigned,
 * then applying the sign and checking the range; `value` is written only on success.
 */
#include "slist_command/numbers.h"

#include <charconv>
#include <system_error>

namespace slist_cli {

number_fault read_number(std::string_view text, int64_t min, int64_t max, int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  // "0x" alone is too short for this and stays decimal, where reading stops at the x and refuses
  // it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  const char* const end = text.data() + text.size();
  uint64_t magnitude = 0;
  const auto [at, error] = std::from_chars(text.data(), end, magnitude, base);
  if (at == text.data()) return number_fault::not_a_number;
  if (error == std::errc::result_out_of_range) {
    // A run of digits too long for any field: out of range, if digits are
    // all there is.
    const char* past = at;
    for (uint64_t digit = 0;
         past != end && std::from_chars(past, past + 1, digit, base).ptr != past;)
      ++past;
    return past == end ? number_fault::out_of_range : number_fault::not_a_number;
  }
  if (at != end) return number_fault::not_a_number;
  // Up to 2^62 the cast and the negation both fit in int64_t.
  if (magnitude > (uint64_t{1} << 62)) return number_fault::out_of_range;
  const auto signed_magnitude = static_cast<int64_t>(magnitude);
  const int64_t number = negative ? -signed_magnitude : signed_magnitude;
  if (number < min || number > max) return number_fault::out_of_range;
  *value = number;
  return number_fault::none;
}

}  // namespace slist_cli
