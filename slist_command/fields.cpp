/*
 * Turns the words a person gives into numbers a list entry can hold, and words the message when
 * one does not fit. One table, indexed by the field, supplies the name and limits both to the
 * reading and to the messages, so the two cannot disagree. A stamp is tried as "now", then as a
 * date, then as a plain number through the same path as the other fields. Results go out through
 * pointers, and a text repeated in a message is escaped first.
 */
#include "slist_command/fields.h"

#include <ctime>

#include <slist/slist.h>

#include "slist_command/entry_text.h"
#include "tool_support/shown_text.h"

namespace slist_cli {

namespace {

// The rows must stand in the order of the enum's values, since range_of uses the value as the
// index.
constexpr field_range kRanges[] = {
    {"index", 0, SLIST_SIZE - 1},
    {"key", 0, UINT32_MAX},
    {"flags", 0, UINT32_MAX},
    {"stamp", INT32_MIN, INT32_MAX},
};

}  // namespace

const field_range& range_of(field f) { return kRanges[static_cast<int>(f)]; }

std::string in_quotes(std::string_view text) {
  char buffer[kShownSize];
  return quoted(text, buffer);
}

std::string escaped(std::string_view text) {
  char buffer[kShownSize];
  return shown(text, buffer);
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

namespace {

// The stamp a time_t comes to, held to what 32 signed bits can keep, as
// slist_alloc holds the clock.
int32_t held_stamp(time_t t) {
  // Compared before the cast, while the value still has its full width: 2147483648 becomes
  // INT32_MAX here, not a negative stamp.
  if (t > INT32_MAX) return INT32_MAX;
  if (t < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(t);
}

// A date and time in the form show prints, "YYYY-MM-DDTHH:MM:SSZ": true
// with its stamp when the text is one, and a stamp shows as it does.
bool read_date(std::string_view text, int32_t* stamp) {
  constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
  if (text.size() != kForm.size()) return false;
  // A '0' in the form stands for a digit, and the other characters must match exactly. The
  // arithmetic below relies on this and checks no digit again.
  for (size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return false;
  }
  const auto number = [&](size_t at, size_t length) {
    int n = 0;
    for (size_t i = at; i < at + length; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  std::tm parts{};
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(5, 2) - 1;
  parts.tm_mday = number(8, 2);
  parts.tm_hour = number(11, 2);
  parts.tm_min = number(14, 2);
  parts.tm_sec = number(17, 2);
  // A result of -1 is not taken for a failure, because it is also the stamp of
  // 1969-12-31T23:59:59Z. The comparison with the text below decides.
  const time_t t = timegm(&parts);
  if (t > INT32_MAX || t < INT32_MIN) return false;
  // What timegm moved on (February 30th to March 2nd) is no such date.
  char shown[32];
  const size_t length = format_stamp_date(shown, static_cast<int32_t>(t));
  // A second of 60 is refused here too: timegm carries it into the next minute, and the text
  // printed from that differs.
  if (std::string_view(shown, length) != text) return false;
  *stamp = static_cast<int32_t>(t);
  return true;
}

}  // namespace

bool read_stamp(std::string_view text, int32_t* stamp, std::string* reason) {
  if (text == "now") {
    *stamp = held_stamp(std::time(nullptr));
    return true;
  }
  if (read_date(text, stamp)) return true;
  int64_t number = 0;
  if (!read_field(field::stamp, text, &number, reason)) {
    // A 'T' suggests that a date was meant, so the number's fault gives way to one that shows the
    // date's form and limits.
    if (text.find('T') != std::string_view::npos) {
      *reason = "invalid stamp " + in_quotes(text) +
                ": a date is YYYY-MM-DDTHH:MM:SSZ, in UTC, from 1901-12-13T20:45:52Z to "
                "2038-01-19T03:14:07Z";
    }
    return false;
  }
  *stamp = static_cast<int32_t>(number);
  return true;
}

}  // namespace slist_cli
