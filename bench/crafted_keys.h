// The "crafted" list of the benchmarks: 1000 keys that all share one bucket
// of dedup's hash under kFixedMultiplier, and under any other multiplier are
// evenly spaced, the kind of list that crowds the buckets under the most
// multipliers.
#ifndef BENCH_CRAFTED_KEYS_H_
#define BENCH_CRAFTED_KEYS_H_

#include <cstdint>

inline constexpr uint32_t kFixedMultiplier = 0x9E3779B1u;

// The inverse of an odd number modulo 2^32, by Newton's iteration.
constexpr uint32_t inverse(uint32_t odd) {
  uint32_t x = odd;  // right to 3 bits; each step doubles that
  for (int i = 0; i < 4; ++i) x *= 2 - odd * x;
  return x;
}
static_assert(inverse(kFixedMultiplier) * kFixedMultiplier == 1);

// The key of entry i (0 to 999).
constexpr uint32_t crafted_key(int i) {
  return static_cast<uint32_t>(i + 1) * inverse(kFixedMultiplier);
}

#endif  // BENCH_CRAFTED_KEYS_H_
