#include "tool_support/wait_option.h"

#include <climits>

// Read digit by digit: strtod would bring the whole of the C library's
// floating-point reading into a program that starts in microseconds.
int wait_from(const char* text) {
  const char* at = text;
  long long ms = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    if (ms < INT_MAX) ms = ms * 10 + (*at - '0') * 1000LL;
  }
  const bool whole = at != text;
  bool fraction = false;
  if (*at == '.') {
    constexpr int kPlace[] = {100, 10, 1};  // milliseconds per digit
    bool rest = false;                      // a part of a millisecond, rounded up
    int place = 0;
    for (++at; *at >= '0' && *at <= '9'; ++at, ++place) {
      if (place < 3) {
        ms += (*at - '0') * kPlace[place];
      } else if (*at != '0') {
        rest = true;
      }
    }
    fraction = place > 0;
    if (rest) ++ms;
  }
  if ((!whole && !fraction) || *at != '\0') return -1;
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}
