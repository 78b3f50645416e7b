// libFuzzer target: any 0 to 20,000 bytes as the list file, through the load,
// the duplicate scan (and the pairwise walk it is held to) and the save,
// checking what must hold for every input:
// - the load's result follows from the size, the bytes that arrived are in
//   the table and the entries after them are as they were;
// - afterwards no two used entries share a key, the first entry of each key
//   and every free entry are unchanged, every other entry is cleared whole,
//   and the count is the number cleared;
// - the one-pass scan agrees with the pairwise walk the rules describe;
// - the save succeeds, leaves no transient bit set, and the file holds
//   exactly the table.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <slist/slist.h>

#include "scan/remove_duplicates.h"
#include "testing/pairwise_scan.h"

namespace {

constexpr size_t kTableBytes = sizeof slist_table;
constexpr unsigned char kBefore = 0xA5;  // what the table holds before each load

#define CHECK(condition)                                      \
  do {                                                        \
    if (!(condition)) {                                       \
      std::fprintf(stderr, "check failed: %s\n", #condition); \
      std::abort();                                           \
    }                                                         \
  } while (0)

const std::string& list_path() {
  static const std::string path = [] {
    std::string dir =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm/list-fuzz-XXXXXX" : "/tmp/list-fuzz-XXXXXX";
    CHECK(mkdtemp(dir.data()) != nullptr);
    return dir + "/slist.dat";
  }();
  return path;
}

void write_list(const uint8_t* data, size_t size) {
  int fd = open(list_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  CHECK(fd >= 0);
  CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
  CHECK(close(fd) == 0);
}

std::string read_list() {
  std::string bytes(kTableBytes + 1, '\0');
  int fd = open(list_path().c_str(), O_RDONLY);
  CHECK(fd >= 0);
  ssize_t n = read(fd, bytes.data(), bytes.size());
  CHECK(close(fd) == 0);
  CHECK(n >= 0);
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

bool all_zero(const slist_entry& e) { return e.key == 0 && e.flags == 0 && e.stamp == 0; }

report g_report;
slist_entry g_before[SLIST_SIZE];
slist_entry g_other[SLIST_SIZE];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  write_list(data, size);
  std::memset(slist_table, kBefore, kTableBytes);

  int loaded = slist_load(list_path().c_str());
  CHECK(loaded == (size >= kTableBytes ? SLIST_OK : SLIST_LOAD_SHORT));
  CHECK(slist_loaded_bytes() == static_cast<long>(std::min(size, kTableBytes)));
  if constexpr (std::endian::native == std::endian::little) {
    const auto* table = reinterpret_cast<const unsigned char*>(slist_table);
    size_t arrived = std::min(size, kTableBytes);
    CHECK(std::memcmp(table, data, arrived) == 0);
    for (size_t i = arrived; i < kTableBytes; ++i) CHECK(table[i] == kBefore);
  }

  std::memcpy(g_before, slist_table, kTableBytes);
  report_start(g_report, -1);
  int removed = remove_duplicates_pairwise(g_report);
  const std::string pairwise_report(g_report.text, g_report.length);
  std::memcpy(g_other, slist_table, kTableBytes);
  std::memcpy(slist_table, g_before, kTableBytes);
  report_start(g_report, -1);
  CHECK(remove_duplicates(g_report) == removed);
  CHECK(std::string(g_report.text, g_report.length) == pairwise_report);
  CHECK(std::memcmp(g_other, slist_table, kTableBytes) == 0);

  std::map<uint32_t, int> first_with_key;
  int cleared = 0;
  for (int i = 0; i < SLIST_SIZE; ++i) {
    const slist_entry& was = g_before[i];
    const slist_entry& now = slist_table[i];
    if (was.key == 0) {
      CHECK(std::memcmp(&was, &now, sizeof was) == 0);
      continue;
    }
    if (first_with_key.try_emplace(was.key, i).second) {
      CHECK(std::memcmp(&was, &now, sizeof was) == 0);
    } else {
      CHECK(all_zero(now));
      ++cleared;
    }
  }
  CHECK(removed == cleared);

  // A list too short to load is not replaced by the table, which does not
  // hold it.
  if (loaded != SLIST_OK) {
    CHECK(slist_save(list_path().c_str()) == SLIST_ERROR && errno == ECANCELED);
    CHECK(read_list() == std::string(reinterpret_cast<const char*>(data), size));
    return 0;
  }
  CHECK(slist_save(list_path().c_str()) == SLIST_OK);
  for (const slist_entry& e : slist_table) CHECK((e.flags & SLIST_TRANSIENT_FLAGS) == 0);
  if constexpr (std::endian::native == std::endian::little) {
    const std::string file = read_list();
    CHECK(file.size() == kTableBytes);
    CHECK(std::memcmp(file.data(), slist_table, kTableBytes) == 0);
  }
  return 0;
}
