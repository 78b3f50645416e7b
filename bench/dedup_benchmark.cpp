// Microbenchmarks of the parts of a run: the duplicate scan alone on each
// kind of list (distinct keys, one key everywhere with 999 removals
// reported, keys crafted against the hash with and without the multiplier
// that crowds them, random keys, no used entry), and a load with a save.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <slist/slist.h>

#include "bench/crafted_keys.h"
#include "scan/remove_duplicates.h"

namespace {

report g_report;

void fill_distinct() {
  for (int i = 0; i < SLIST_SIZE; ++i) slist_table[i] = {static_cast<uint32_t>(i + 1), 0, 0};
}

void fill_same() {
  for (int i = 0; i < SLIST_SIZE; ++i) slist_table[i] = {7, 0, 0};
}

void fill_crafted() {
  for (int i = 0; i < SLIST_SIZE; ++i) slist_table[i] = {crafted_key(i), 0, 0};
}

void fill_random() {
  uint32_t x = 2463534242u;  // xorshift32, the same keys every time
  for (slist_entry& e : slist_table) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    e = {x, 0, 0};
  }
}

void fill_free() {
  for (slist_entry& e : slist_table) e = {};
}

// The pass as the program runs it: with this process's multiplier.
int scan(report& out) { return remove_duplicates(out); }

// The pass with the multiplier that crowds the crafted keys into one
// bucket: what a fixed hash would cost, and what starting again with
// another multiplier saves.
int scan_fixed(report& out) { return remove_duplicates_hashed(out, kFixedMultiplier); }

template <int (*pass)(report&), void (*fill)()>
void BM_Scan(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fill();
    report_start(g_report, -1);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pass(g_report));
  }
}

BENCHMARK_TEMPLATE(BM_Scan, scan, fill_distinct)->Name("scan/distinct");
BENCHMARK_TEMPLATE(BM_Scan, scan, fill_same)->Name("scan/same");
BENCHMARK_TEMPLATE(BM_Scan, scan, fill_crafted)->Name("scan/crafted");
BENCHMARK_TEMPLATE(BM_Scan, scan_fixed, fill_crafted)->Name("scan/crafted/fixed-multiplier");
BENCHMARK_TEMPLATE(BM_Scan, scan, fill_random)->Name("scan/random");
BENCHMARK_TEMPLATE(BM_Scan, scan, fill_free)->Name("scan/free");

// A list in use: every entry with kept and transient flags (bits 16 to 31,
// which every save clears) and a stamp, as the file holds it.
std::string flagged_file() {
  std::string bytes(sizeof slist_table, '\0');
  for (int i = 0; i < SLIST_SIZE; ++i) {
    const uint32_t words[3] = {static_cast<uint32_t>(i + 1),
                               (static_cast<uint32_t>(i + 1) << 16) | 0x3u,
                               1700000000u + static_cast<uint32_t>(i)};
    for (int w = 0; w < 3; ++w) {
      for (int b = 0; b < 4; ++b) {
        bytes[static_cast<size_t>(i * 12 + w * 4 + b)] = static_cast<char>(words[w] >> (8 * b));
      }
    }
  }
  return bytes;
}

// A load and a save of a full list in a scratch directory (on tmpfs where
// there is one, so that the disk's sync time does not drown the rest):
// with no flags, or a list in use, which each save clears and which is
// written again, untimed, before each load.
template <bool flagged>
void BM_LoadSave(benchmark::State& state) {
  std::string dir =
      access("/dev/shm", W_OK) == 0 ? "/dev/shm/dedup-bench-XXXXXX" : "/tmp/dedup-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string list = dir + "/slist.dat";
  const std::string in_use = flagged_file();
  fill_distinct();
  if (slist_save(list.c_str()) != SLIST_OK) state.SkipWithError("first save failed");
  for (auto _ : state) {
    if (flagged) {
      state.PauseTiming();
      std::ofstream(list, std::ios::binary | std::ios::trunc) << in_use;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(slist_load(list.c_str()));
    benchmark::DoNotOptimize(slist_save(list.c_str()));
  }
  unlink(list.c_str());
  rmdir(dir.c_str());
}
BENCHMARK_TEMPLATE(BM_LoadSave, false)->Name("load+save");
BENCHMARK_TEMPLATE(BM_LoadSave, true)->Name("load+save/flagged");

}  // namespace

BENCHMARK_MAIN();
