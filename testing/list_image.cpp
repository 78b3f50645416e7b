#include "testing/list_image.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

void put_u32(std::string& image, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) image[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

uint32_t get_u32(const std::string& image, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    // The cast to unsigned char matters where char is signed: the byte 0xFF would otherwise widen
    // to 0xFFFFFFFF and fill the higher bytes too.
    v |= uint32_t{static_cast<unsigned char>(image[at + static_cast<size_t>(i)])} << (8 * i);
  }
  return v;
}

}  // namespace

std::string list_image(const std::vector<record_at>& records) {
  std::string image(kFileSize, '\0');
  for (const record_at& r : records) put_record(image, r.index, r.value);
  return image;
}

std::string without_transient_flags(std::string image) {
  for (int i = 0; i < kRecords; ++i) {
    record r = read_record(image, i);
    r.flags &= 0x0000FFFFu;
    put_record(image, i, r);
  }
  return image;
}

record read_record(const std::string& image, int index) {
  size_t at = static_cast<size_t>(index) * kRecordSize;
  EXPECT_LE(at + kRecordSize, image.size()) << "record " << index << " is not in the image";
  // EXPECT_LE records the failure but does not stop the test, so a zero record is returned in
  // place of a read past the end.
  if (at + kRecordSize > image.size()) return {};
  return {get_u32(image, at), get_u32(image, at + 4), static_cast<int32_t>(get_u32(image, at + 8))};
}

void put_record(std::string& image, int index, const record& value) {
  size_t at = static_cast<size_t>(index) * kRecordSize;
  put_u32(image, at, value.key);
  put_u32(image, at + 4, value.flags);
  put_u32(image, at + 8, static_cast<uint32_t>(value.stamp));
}

::testing::AssertionResult same_image(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  if (actual.size() != expected.size()) {
    failure << "the image is " << actual.size() << " bytes, not " << expected.size() << "; ";
  }
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // Byte 52, for example, is in record 4, which starts at 48, and is the first byte of its flags.
  int index = static_cast<int>(at / kRecordSize);
  failure << "first difference at byte " << at << ", in record " << index;
  if ((static_cast<size_t>(index) + 1) * kRecordSize <= std::min(actual.size(), expected.size())) {
    record a = read_record(actual, index);
    record e = read_record(expected, index);
    failure << ": {key " << a.key << ", flags " << a.flags << ", stamp " << a.stamp
            << "} where {key " << e.key << ", flags " << e.flags << ", stamp " << e.stamp
            << "} was expected";
  }
  return failure;
}

std::string every_entry_used() {
  std::string image = list_image();
  for (int i = 0; i < kRecords; ++i) {
    put_record(image, i, {static_cast<uint32_t>(i + 1), 0x00020001u, 1000 + i});
  }
  return image;
}

std::string whole_records(const std::string& damaged) {
  std::string image = list_image();
  const size_t whole = damaged.size() / kRecordSize;
  image.replace(0, whole * kRecordSize, damaged.substr(0, whole * kRecordSize));
  return image;
}

std::string mended(const std::string& damaged) {
  return without_transient_flags(whole_records(damaged));
}
