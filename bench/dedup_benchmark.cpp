// Microbenchmarks of the parts of a run: the duplicate scan on its worst
// input (distinct keys: every pair compared) and on one key everywhere (999
// removals reported), each path separately, and a load with a save.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <slist/slist.h>

#include "dedup/remove_duplicates.h"

namespace {

report g_report;

void fill_distinct() {
  for (int i = 0; i < SLIST_SIZE; ++i) slist_table[i] = {static_cast<uint32_t>(i + 1), 0, 0};
}

void fill_same() {
  for (int i = 0; i < SLIST_SIZE; ++i) slist_table[i] = {7, 0, 0};
}

template <int (*scan)(report&), void (*fill)()>
void BM_Scan(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fill();
    report_start(g_report);
    state.ResumeTiming();
    benchmark::DoNotOptimize(scan(g_report));
  }
}

BENCHMARK_TEMPLATE(BM_Scan, remove_duplicates, fill_distinct)->Name("scan/distinct");
BENCHMARK_TEMPLATE(BM_Scan, remove_duplicates, fill_same)->Name("scan/same");

// A load and a save of a full list in a scratch directory (on tmpfs where
// there is one, so that the disk's sync time does not drown the rest).
void BM_LoadSave(benchmark::State& state) {
  std::string dir =
      access("/dev/shm", W_OK) == 0 ? "/dev/shm/dedup-bench-XXXXXX" : "/tmp/dedup-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string list = dir + "/slist.dat";
  fill_distinct();
  if (slist_save(list.c_str()) != 0) state.SkipWithError("first save failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(slist_load(list.c_str()));
    benchmark::DoNotOptimize(slist_save(list.c_str()));
  }
  unlink(list.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_LoadSave)->Name("load+save");

}  // namespace

BENCHMARK_MAIN();
