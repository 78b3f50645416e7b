// Numbers as the command line and a list's text give them.
#include "slist_command/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace slist_cli {
namespace {

struct number_case {
  const char* text;
  int64_t min, max;
  number_fault fault;
  int64_t value;  // when there is no fault
};

// The 32-bit limits are tried from both sides: 4294967295 is taken and 4294967296 refused,
// -2147483648 taken and -2147483649 refused. The two kinds of refusal are told apart even past 64
// bits, where thirty digits are out of range but the same digits followed by an x are not a
// number.
TEST(ReadNumber, DecimalHexadecimalAndEveryRefusal) {
  constexpr int64_t kU32 = UINT32_MAX;
  // For "-" and "--5" one '-' is taken off, and what is left, nothing or "-5", does not begin with
  // a digit, so both are refused as not a number.
  const number_case cases[] = {
      {"0", 0, kU32, number_fault::none, 0},
      {"4294967295", 0, kU32, number_fault::none, 4294967295},
      {"0xFFFFFFFF", 0, kU32, number_fault::none, 4294967295},
      {"0xffff", 0, kU32, number_fault::none, 65535},
      {"0X10", 0, kU32, number_fault::none, 16},
      {"007", 0, kU32, number_fault::none, 7},  // leading zeros are decimal, not octal
      {"-2147483648", INT32_MIN, INT32_MAX, number_fault::none, INT32_MIN},
      {"-0x80000000", INT32_MIN, INT32_MAX, number_fault::none, INT32_MIN},
      {"2147483647", INT32_MIN, INT32_MAX, number_fault::none, INT32_MAX},
      {"4294967296", 0, kU32, number_fault::out_of_range, 0},
      {"0x100000000", 0, kU32, number_fault::out_of_range, 0},
      {"2147483648", INT32_MIN, INT32_MAX, number_fault::out_of_range, 0},
      {"-2147483649", INT32_MIN, INT32_MAX, number_fault::out_of_range, 0},
      {"-1", 0, kU32, number_fault::out_of_range, 0},
      {"1000", 0, 999, number_fault::out_of_range, 0},
      // Far past 64 bits: still a number, and still out of range.
      {"123456789012345678901234567890", 0, kU32, number_fault::out_of_range, 0},
      {"0x123456789abcdef0123", 0, kU32, number_fault::out_of_range, 0},
      {"", 0, kU32, number_fault::not_a_number, 0},
      {"-", INT32_MIN, INT32_MAX, number_fault::not_a_number, 0},
      {"0x", 0, kU32, number_fault::not_a_number, 0},
      {"+5", 0, kU32, number_fault::not_a_number, 0},
      {" 5", 0, kU32, number_fault::not_a_number, 0},
      {"5 ", 0, kU32, number_fault::not_a_number, 0},
      {"12abc", 0, kU32, number_fault::not_a_number, 0},
      {"0x1g", 0, kU32, number_fault::not_a_number, 0},
      {"--5", INT32_MIN, INT32_MAX, number_fault::not_a_number, 0},
      {"1e3", 0, kU32, number_fault::not_a_number, 0},
      {"123456789012345678901234567890x", 0, kU32, number_fault::not_a_number, 0},
  };
  for (const number_case& c : cases) {
    // A value that no case expects, so that the check below can tell an untouched output from one
    // written with 0.
    int64_t value = -12345;
    EXPECT_EQ(read_number(c.text, c.min, c.max, &value), c.fault) << "'" << c.text << "'";
    // A refusal must leave the output as it was, so callers keep what they had.
    EXPECT_EQ(value, c.fault == number_fault::none ? c.value : -12345) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace slist_cli
