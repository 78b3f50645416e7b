// Model check: seeded random lists run through the real program and through
// a small model written here from the rules alone (a map of first
// occurrences, not a pairwise walk), comparing the output and the file's
// bytes exactly. DEDUP_MODEL_SEED picks another seed; a failure names the
// seed and the table that broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/list_image.h"
#include "testing/run_dedup.h"
#include "testing/temp_dir.h"

namespace {

struct model_result {
  std::string out;
  std::string file;
};

model_result model(const std::string& image) {
  std::map<uint32_t, int> first_with_key;
  std::vector<std::pair<int, int>> removals;  // kept, removed
  for (int j = 0; j < kRecords; ++j) {
    uint32_t key = read_record(image, j).key;
    if (key == 0) continue;
    auto [it, first] = first_with_key.try_emplace(key, j);
    if (!first) removals.emplace_back(it->second, j);
  }
  std::sort(removals.begin(), removals.end());
  model_result m{"", image};
  for (auto [kept, removed] : removals) {
    m.out += "Duplicate of " + std::to_string(kept) + " at " + std::to_string(removed) + ".\n";
    put_record(m.file, removed, {});
  }
  m.out += std::to_string(removals.size()) + " duplicates found and removed.\n";
  m.file = without_transient_flags(std::move(m.file));
  return m;
}

// A list whose shape varies with the round: how many distinct keys, how many
// free entries (with leftover flags and stamps), runs of one key, transient
// bits.
std::string random_list(std::mt19937& random, int round) {
  static constexpr uint32_t kKeyRanges[] = {1, 2, 5, 30, 300, 1000, 1000000, 0xFFFFFFFFu};
  static constexpr double kFreeShares[] = {0.0, 0.2, 0.5, 0.95};
  const uint32_t key_range = kKeyRanges[round % 8];
  const double free_share = kFreeShares[(round / 8) % 4];
  const bool runs = round % 3 == 0;
  std::uniform_int_distribution<uint32_t> key(1, key_range);
  std::uniform_int_distribution<uint32_t> bits;
  std::uniform_int_distribution<int> run_length(1, 40);
  std::bernoulli_distribution is_free(free_share);

  std::string image = list_image();
  uint32_t current = key(random);
  int left_in_run = run_length(random);
  for (int i = 0; i < kRecords; ++i) {
    if (!runs || --left_in_run == 0) {
      current = key(random);
      left_in_run = run_length(random);
    }
    record r{is_free(random) ? 0 : current, bits(random), static_cast<int32_t>(bits(random))};
    if (random() % 4 == 0) r.flags &= 0x0000FFFFu;  // some without transient bits
    put_record(image, i, r);
  }
  return image;
}

TEST(ModelCheck, ProgramMatchesTheModelOnRandomLists) {
  const char* seed_text = std::getenv("DEDUP_MODEL_SEED");
  const unsigned seed = seed_text != nullptr
                            ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                            : 20261222u;
  std::mt19937 random(seed);
  TempDir dir;
  constexpr int kRounds = 320;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "DEDUP_MODEL_SEED=" << seed << ", round " << round);
    const std::string image = random_list(random, round);
    write_file(dir / "slist.dat", image);
    run_result r = run_dedup(dir.path());
    model_result m = model(image);
    ASSERT_EQ(r.exit_status, 0);
    ASSERT_EQ(r.out, m.out);
    ASSERT_TRUE(same_image(read_file(dir / "slist.dat"), m.file));
  }
  std::printf("model check: %d lists, seed %u\n", kRounds, seed);
}

}  // namespace
