/*
 * Turns entries of the list into text: an aligned line, a JSON object, a verify line, or the bare
 * fields. Small helpers each write one piece at a pointer and return the place just after it, so a
 * formatter chains them and gets its length by subtracting the buffer's start. The helpers check
 * no bounds and end nothing with a 0; the formatters add the 0 and leave it out of the length.
 * list_text runs one of them over slist_table, which must already hold the list, reusing a single
 * buffer for every entry.
 */
#include "slist_command/entry_text.h"

#include <charconv>
#include <cstring>

namespace slist_cli {

namespace {

// Digits by std::to_chars and the date by arithmetic: printf and strftime
// (with gmtime_r, which takes the time zone's lock and reads its file)
// cost some 4,000 instructions a line, which a list of 1000 entries feels.

// `value` in decimal, right-aligned in `width` columns.
template <typename T>
char* put_aligned(char* out, T value, int width) {
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // 16 places hold every 32-bit number
  const auto length = static_cast<int>(end - digits);
  // A number wider than its column is written whole: the pad count is then negative and the loop
  // does nothing.
  for (int pad = width - length; pad > 0; --pad) *out++ = ' ';
  std::memcpy(out, digits, static_cast<size_t>(length));
  return out + length;
}

template <typename T>
char* put_number(char* out, T value) {
  return std::to_chars(out, out + 16, value).ptr;
}

// `value` must be below 100, as 100 / 10 would give a character past '9'.
char* put_two(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

char* put_text(char* out, const char* text) {
  const size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

// The proleptic Gregorian date of a day counted from 1970-01-01 (H. Hinnant's
// days-to-civil): eras of 400 years, 146,097 days each, starting on March 1.
void civil_from_days(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // Day 0 becomes 0000-03-01. For 2023-11-14, day 19675: z is 739143, era 5, doe 8658, yoe 23, doy
  // 258 and mp 8, which give day 14, month 11, year 2023.
  const int64_t z = days + 719468;
  // Division truncates toward zero, so a negative z is first lowered to round down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The last term counts only on an era's final day, 146096, and keeps yoe at 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // With years starting in March, a leap day comes last and shifts no other day of its year.
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

char* put_date(char* out, int32_t stamp) {
  constexpr int64_t kDay = 86400;
  const int64_t seconds = stamp;
  // Rounds down, so that the time of day is never negative: stamp -1 gives day -1 and second
  // 86399, 1969-12-31T23:59:59Z.
  const int64_t days = (seconds >= 0 ? seconds : seconds - (kDay - 1)) / kDay;
  auto of_day = static_cast<unsigned>(seconds - days * kDay);
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, &year, &month, &day);
  out = put_number(out, year);  // 1901 to 2038: always four digits
  *out++ = '-';
  out = put_two(out, month);
  *out++ = '-';
  out = put_two(out, day);
  *out++ = 'T';
  out = put_two(out, of_day / 3600);
  *out++ = ':';
  out = put_two(out, of_day / 60 % 60);
  *out++ = ':';
  out = put_two(out, of_day % 60);
  *out++ = 'Z';
  return out;
}

char* put_hex8(char* out, uint32_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  *out++ = '0';
  *out++ = 'x';
  // Highest four bits first, with leading zeros kept: 3 becomes 0x00000003.
  for (int shift = 28; shift >= 0; shift -= 4) *out++ = kDigits[(value >> shift) & 0xF];
  return out;
}

// KEY FLAGS STAMP, one space between each two.
char* put_fields(char* out, const slist_entry& e) {
  out = put_number(out, e.key);
  *out++ = ' ';
  out = put_hex8(out, e.flags);
  *out++ = ' ';
  return put_number(out, e.stamp);
}

}  // namespace

size_t format_stamp_date(char (&date)[32], int32_t stamp) {
  char* end = put_date(date, stamp);
  *end = '\0';
  return static_cast<size_t>(end - date);
}

size_t format_entry_line(char (&line)[kEntryTextSize], int index, const slist_entry& e) {
  char* out = put_aligned(line, index, 3);
  *out++ = ' ';
  out = put_aligned(out, e.key, 10);
  *out++ = ' ';
  out = put_hex8(out, e.flags);
  *out++ = ' ';
  out = put_aligned(out, e.stamp, 11);
  *out++ = ' ';
  out = put_date(out, e.stamp);
  *out++ = '\n';
  *out = '\0';
  return static_cast<size_t>(out - line);
}

size_t format_entry_json(char (&text)[kEntryTextSize], int index, const slist_entry& e) {
  char* out = put_text(text, "{\"index\": ");
  out = put_number(out, index);
  out = put_text(out, ", \"key\": ");
  out = put_number(out, e.key);
  out = put_text(out, ", \"flags\": ");
  out = put_number(out, e.flags);
  out = put_text(out, ", \"stamp\": ");
  out = put_number(out, e.stamp);
  out = put_text(out, ", \"date\": \"");
  char date[32];
  const size_t length = format_stamp_date(date, e.stamp);
  // The date's 0 is not copied; the text goes on right after its 'Z'.
  std::memcpy(out, date, length);
  out += length;
  out = put_text(out, "\"}");
  *out = '\0';
  return static_cast<size_t>(out - text);
}

size_t format_entry_verify(char (&line)[kEntryTextSize], int index, const slist_entry& e) {
  char* out = put_text(line, "verify ");
  out = put_number(out, index);
  *out++ = ' ';
  // Key 0 marks a free entry, whose flags and stamp are left out even if they are not 0.
  out = e.key == 0 ? put_text(out, "free") : put_fields(out, e);
  *out++ = '\n';
  *out = '\0';
  return static_cast<size_t>(out - line);
}

size_t format_entry_fields(char (&text)[kEntryTextSize], const slist_entry& e) {
  char* out = put_fields(text, e);
  *out = '\0';
  return static_cast<size_t>(out - text);
}

std::string list_text(bool all, list_form form) {
  const bool json = form == list_form::json;
  std::string out = json ? "[" : "";
  out.reserve(SLIST_SIZE * kEntryTextSize);
  char text[kEntryTextSize];
  for (int i = 0; i < SLIST_SIZE; ++i) {
    const slist_entry& e = slist_table[i];
    if (!all && e.key == 0) continue;
    switch (form) {
      case list_form::json:
        // A size of 1 means only "[" is there. The index could not tell the first object, since
        // free entries may have been skipped before it.
        out += out.size() == 1 ? "\n  " : ",\n  ";
        out.append(text, format_entry_json(text, i, e));
        break;
      case list_form::verify:
        out.append(text, format_entry_verify(text, i, e));
        break;
      case list_form::lines:
        out.append(text, format_entry_line(text, i, e));
        break;
    }
  }
  // With no entry written the result is "[]" and a newline.
  if (json) out += out.size() == 1 ? "]\n" : "\n]\n";
  return out;
}

}  // namespace slist_cli
