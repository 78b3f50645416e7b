#include "slist_command/entry_text.h"

#include <cstdio>
#include <ctime>

namespace slist_cli {

size_t format_stamp_date(char (&date)[32], int32_t stamp) {
  const time_t seconds = stamp;
  tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return 0;  // cannot happen with a 64-bit time_t
  return std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
}

size_t format_entry_line(char (&line)[kEntryTextSize], int index, const slist_entry& e) {
  char date[32] = "";
  format_stamp_date(date, e.stamp);
  const int n = std::snprintf(line, sizeof line, "%3d %10u 0x%08x %11d %s\n", index,
                              static_cast<unsigned>(e.key), static_cast<unsigned>(e.flags),
                              static_cast<int>(e.stamp), date);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t format_entry_json(char (&text)[kEntryTextSize], int index, const slist_entry& e) {
  const int n = std::snprintf(
      text, sizeof text, "{\"index\": %d, \"key\": %u, \"flags\": %u, \"stamp\": %d}", index,
      static_cast<unsigned>(e.key), static_cast<unsigned>(e.flags), static_cast<int>(e.stamp));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace slist_cli
