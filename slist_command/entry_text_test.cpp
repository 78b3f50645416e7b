// An entry as show prints it: the documented text form, and dates that are
// the C library's for every stamp.
#include "slist_command/entry_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <string>

namespace slist_cli {
namespace {

TEST(EntryText, TheTextFormIsTheDocumentedOne) {
  char line[kEntryTextSize];
  // Each formatter returns the length of what it wrote, and the string takes just that many
  // characters, so a wrong length fails the comparison as surely as a wrong character.
  const std::string printed(line, format_entry_line(line, 4, {4711, 3, 1700000000}));
  EXPECT_EQ(printed, "  4       4711 0x00000003  1700000000 2023-11-14T22:13:20Z\n");
  // The widest values still line up with the row above: the index is padded to 3 places, the key
  // to 10 and the stamp to 11, which -2147483648 fills exactly.
  const std::string extreme(line,
                            format_entry_line(line, 999, {0xFFFFFFFFu, 0xFFFF0000u, INT32_MIN}));
  EXPECT_EQ(extreme, "999 4294967295 0xffff0000 -2147483648 1901-12-13T20:45:52Z\n");
  char object[kEntryTextSize];
  const std::string json(object, format_entry_json(object, 0, {1, 2, -3}));
  EXPECT_EQ(json,
            R"({"index": 0, "key": 1, "flags": 2, "stamp": -3, "date": "1969-12-31T23:59:57Z"})");
  const std::string widest(object,
                           format_entry_json(object, 999, {0xFFFFFFFFu, 0xFFFFFFFFu, INT32_MIN}));
  EXPECT_EQ(widest,
            R"({"index": 999, "key": 4294967295, "flags": 4294967295, "stamp": -2147483648, )"
            R"("date": "1901-12-13T20:45:52Z"})");
  // The flags are padded to eight hex digits, so 0x10003 comes out as 0x00010003.
  const std::string verify(line, format_entry_verify(line, 999, {0xFFFFFFFFu, 0x10003u, -1}));
  EXPECT_EQ(verify, "verify 999 4294967295 0x00010003 -1\n");
  const std::string free(line, format_entry_verify(line, 0, {0, 0xFFu, 1700000000}));
  EXPECT_EQ(free, "verify 0 free\n") << "key 0, whatever the flags and stamp";
  const std::string fields(line, format_entry_fields(line, {0, 0xFFu, INT32_MIN}));
  EXPECT_EQ(fields, "0 0x000000ff -2147483648");
}

// The date as gmtime_r and strftime make it.
std::string libc_date(int32_t stamp) {
  const time_t seconds = stamp;
  tm utc{};
  EXPECT_NE(gmtime_r(&seconds, &utc), nullptr);
  char date[32];
  return std::string(date, std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

TEST(EntryText, DatesAreTheCLibrarysForEveryKindOfStamp) {
  std::vector<int32_t> stamps = {
      INT32_MIN, INT32_MIN + 1, -86401,        -86400,    -86399,    -1, 0,
      1,         86399,         86400,         951782399, 951782400,  // 2000-02-29
      951868800, 1700000000,    INT32_MAX - 1, INT32_MAX};
  // Every day's last and first second across leap years and centuries.
  for (int64_t day = -25000; day <= 24855; day += 37) {
    // The seconds are 64 bits wide because the first days lie outside a stamp: -25000 * 86400 is
    // -2160000000, below INT32_MIN, and the check below drops it.
    for (int64_t second : {day * 86400 - 1, day * 86400}) {
      if (second >= INT32_MIN && second <= INT32_MAX)
        stamps.push_back(static_cast<int32_t>(second));
    }
  }
  // The seed is fixed, so a failing stamp turns up again on the next run. The cast makes the upper
  // half of the generator's values negative, which covers dates before 1970.
  std::mt19937 random(42);
  for (int i = 0; i < 20000; ++i) stamps.push_back(static_cast<int32_t>(random()));
  for (int32_t stamp : stamps) {
    char date[32];
    const size_t length = format_stamp_date(date, stamp);
    // An assertion, not an expectation: the first wrong date ends the test and names its stamp,
    // instead of repeating the fault for thousands of others.
    ASSERT_EQ(std::string(date, length), libc_date(stamp)) << stamp;
  }
}

}  // namespace
}  // namespace slist_cli
