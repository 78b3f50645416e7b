// List files as byte strings, encoded here independently of the module so
// that tests check the format rather than restate the code.
#ifndef TESTING_LIST_IMAGE_H_
#define TESTING_LIST_IMAGE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kRecords = 1000;
inline constexpr size_t kRecordSize = 12;
inline constexpr size_t kFileSize = kRecords * kRecordSize;

struct record {
  uint32_t key = 0;
  uint32_t flags = 0;
  int32_t stamp = 0;
  bool operator==(const record&) const = default;
};

struct record_at {
  int index;
  record value;
};

// The 12,000 bytes of a list file holding `records`; every other record is zero.
std::string list_image(const std::vector<record_at>& records = {});

// `image` as every save leaves it: bits 16 to 31 of every record's flags
// clear.
std::string without_transient_flags(std::string image);

// A whole list whose every entry is used (keys 1 to 1000), with kept and
// transient flags and a stamp, so that a record that arrived whole is told
// from a free one, and a save's clearing of the flags shows.
std::string every_entry_used();

// The whole records of a damaged (short) image, every other record free;
// and that as a save writes it, the transient flags clear: what a repair
// must leave.
std::string whole_records(const std::string& damaged);
std::string mended(const std::string& damaged);

// Record `index` of a file image; the image must hold it whole.
record read_record(const std::string& image, int index);
void put_record(std::string& image, int index, const record& value);

// Passes when the two file images are the same bytes; otherwise says where
// they first differ, record by record, rather than printing 12,000 bytes.
::testing::AssertionResult same_image(const std::string& actual, const std::string& expected);

#endif  // TESTING_LIST_IMAGE_H_
