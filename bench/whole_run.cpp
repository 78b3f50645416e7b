// Whole-process measurements of dedup against the floor program: writes the
// benchmark inputs, and times runs of several programs side by side.
//
//   whole_run input NAME FILE          writes input NAME to FILE
//   whole_run compare [--against NAME]... [--copies N] [--cpu CPU] [--times FILE]
//                     ROUNDS DIR INPUT[,INPUT...] NAME=PROGRAM...
//       copies every PROGRAM afresh into DIR/bin, N times (default 8), the
//       first one (the reference) twice over as two programs, and in each of
//       ROUNDS rounds runs the next copy of every program once on each
//       INPUT, all in a new shuffled order each round, in DIR/run. It prints
//       a Markdown table of each program's median wall time per input with
//       its ratio to the reference and to each program named by --against,
//       and the control: the reference's second set of copies against its
//       first. If that is not within 2 % of 1.00 on every input, it says
//       that the run cannot be trusted and exits with 3. It runs on one
//       processor, and so do the programs: CPU, or the one idle longest as
//       it starts.
//       --times FILE writes every counted run to FILE, one a line: round,
//       input, program, copy and microseconds, separated by tabs.
//
// Inputs: "distinct" (1000 used entries, keys 1 to 1000), "same" (one key in
// all 1000 entries), "crafted" (1000 keys that share one bucket of the hash
// under a fixed multiplier), "none" (no list file); the harder sets
// "pairs-far" (keys 1 to 500, twice), "pairs-adjacent" (1, 1, 2, 2, ...),
// "alternating" (1, 2, 1, 2, ...), "every-other-free", "random" and
// "random-twice" (500 random keys, each twice, shuffled); and each of them
// with "-flagged", the same keys in entries that carry kept and transient
// flags and stamps, as lists in use do. Every run starts from the
// same input file in DIR/run, with standard output going
// to out.txt beside it, and an empty environment.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crafted_keys.h"

namespace {

constexpr int kRecords = 1000;

// The keys of input NAME (without "-flagged"), 0 for a free entry; empty
// for a name that is none of them. Beside the benchmark's own three, the
// sets a scan finds hardest: pairs, near and far, two keys in turn, and free
// entries among used ones. The random ones are drawn from a fixed seed, so
// that every run measures the same list.
std::vector<uint32_t> keys_of(const std::string& name) {
  std::vector<uint32_t> keys(kRecords);
  std::mt19937 random(20270101);
  for (int i = 0; i < kRecords; ++i) {
    const auto u = static_cast<uint32_t>(i);
    if (name == "distinct") {
      keys[u] = u + 1;
    } else if (name == "same") {
      keys[u] = 7u;
    } else if (name == "crafted") {
      keys[u] = crafted_key(i);
    } else if (name == "pairs-far") {
      keys[u] = u % (kRecords / 2) + 1;
    } else if (name == "pairs-adjacent") {
      keys[u] = u / 2 + 1;
    } else if (name == "alternating") {
      keys[u] = u % 2 + 1;
    } else if (name == "every-other-free") {
      keys[u] = u % 2 == 0 ? u + 1 : 0;
    } else if (name == "random") {
      keys[u] = static_cast<uint32_t>(random()) | 1u;
    } else if (name == "random-twice") {
      keys[u] = u < kRecords / 2 ? static_cast<uint32_t>(random()) | 1u : keys[u - kRecords / 2];
    } else {
      return {};
    }
  }
  if (name == "random-twice") std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

void put_word(std::string& bytes, size_t at, uint32_t word) {
  for (int b = 0; b < 4; ++b)
    bytes[at + static_cast<size_t>(b)] = static_cast<char>(word >> (8 * b));
}

// A list as lists are in use: every entry carries kept flags and transient
// ones (bits 16 to 31, which every save clears), and a stamp; a free entry
// too, as the entries a list once used do.
constexpr char kFlagged[] = "-flagged";

bool make_input(const std::string& name, std::string& bytes, bool& exists) {
  exists = name != "none";
  bytes.assign(kRecords * 12, '\0');
  if (name == "none") return true;
  const bool flagged = name.ends_with(kFlagged);
  const std::vector<uint32_t> keys =
      keys_of(flagged ? name.substr(0, name.size() - std::strlen(kFlagged)) : name);
  if (keys.empty()) return false;
  for (int i = 0; i < kRecords; ++i) {
    const auto at = static_cast<size_t>(i * 12);
    put_word(bytes, at, keys[static_cast<size_t>(i)]);
    if (!flagged) continue;
    put_word(bytes, at + 4, (static_cast<uint32_t>(i + 1) << 16) | 0x3u);
    put_word(bytes, at + 8, 1700000000u + static_cast<uint32_t>(i));
  }
  return true;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What compare takes from its command line.
struct Comparison {
  int rounds = 0;
  int copies = 8;
  std::string dir;
  std::vector<std::string> inputs;
  std::vector<std::string> names;    // names[0] is the reference
  std::vector<std::string> sources;  // the program files to copy
  std::vector<std::string> against;  // more programs to give ratios against
  std::string times_file;            // where to write every run's time, if anywhere
  int cpu = -1;                      // the processor to run on; -1: the last allowed
};

// The control's limit: its ratio must lie within 1.00 ± this.
constexpr double kControlLimit = 0.02;
// Rounds run first and not counted, while the copies are first loaded and
// the machine settles.
constexpr int kWarmUpRounds = 10;

bool copy_file(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  bool ok = out >= 0;
  char buffer[1 << 16];
  while (ok) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write(out, buffer, static_cast<size_t>(n)) == n;
  }
  close(in);
  return out >= 0 && close(out) == 0 && ok;
}

// One program as timed: its copies, and its times per input (all copies'
// runs together).
struct Timed {
  std::string name;
  std::vector<std::string> copies;
  std::vector<std::vector<double>> times;
};

// Runs `path` with no arguments and an empty environment, in `dir`, with
// standard output to `out`; returns its wall time in microseconds, or -1 if
// it did not exit with status 0. posix_spawn starts it without copying this
// process, which keeps the part of the time that is not the program's small.
double spawn_once(const std::string& path, const std::string& dir, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  char* no_environment[] = {nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, no_environment);
  int status = 0;
  bool waited = failed == 0 && waitpid(pid, &status, 0) == pid;
  auto elapsed = std::chrono::steady_clock::now() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::micro>(elapsed).count();
}

// Each processor's idle time so far (in clock ticks), from /proc/stat; empty
// if it cannot be read.
std::vector<long long> idle_ticks() {
  std::vector<long long> idle;
  FILE* f = std::fopen("/proc/stat", "r");
  if (f == nullptr) return idle;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    int cpu = 0;
    long long user = 0, nice = 0, system = 0, idle_now = 0;
    if (std::sscanf(line, "cpu%d %lld %lld %lld %lld", &cpu, &user, &nice, &system, &idle_now) !=
            5 ||
        cpu < 0 || cpu >= CPU_SETSIZE) {
      continue;
    }
    if (idle.size() <= static_cast<size_t>(cpu)) idle.resize(static_cast<size_t>(cpu) + 1, -1);
    idle[static_cast<size_t>(cpu)] = idle_now;
  }
  std::fclose(f);
  return idle;
}

// Keeps this process, and so every program it starts, on one processor:
// `cpu`, or of those it may use the one idle longest over a fifth of a
// second (the last of them, if that cannot be told). Spread over the
// processors, a run's times fall into two clusters about a third apart,
// and the median of such a mixture wanders by several per cent from one
// set of rounds to the next; on one processor they make one cluster.
// Returns the processor, or -1 if it could not be chosen.
int pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  if (cpu < 0) {
    std::vector<long long> before = idle_ticks();
    usleep(200000);
    std::vector<long long> after = idle_ticks();
    long long most = -1;
    for (int k = 0; k < CPU_SETSIZE; ++k) {
      if (!CPU_ISSET(static_cast<size_t>(k), &set)) continue;
      size_t at = static_cast<size_t>(k);
      long long idle =
          at < before.size() && at < after.size() && before[at] >= 0 ? after[at] - before[at] : 0;
      if (idle >= most) {
        most = idle;
        cpu = k;
      }
    }
  }
  if (cpu < 0 || !CPU_ISSET(static_cast<size_t>(cpu), &set)) return -1;
  CPU_ZERO(&set);
  CPU_SET(static_cast<size_t>(cpu), &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

int compare(const Comparison& c) {
  std::vector<std::string> bytes(c.inputs.size());
  std::vector<char> exists(c.inputs.size());
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    bool e = false;
    if (!make_input(c.inputs[i], bytes[i], e)) {
      std::fprintf(stderr, "unknown input %s\n", c.inputs[i].c_str());
      return 2;
    }
    exists[i] = e;
  }
  const int cpu = pin(c.cpu);
  if (cpu < 0) {
    std::fprintf(stderr, "cannot keep to %s processor\n", c.cpu < 0 ? "one" : "that");
    return 2;
  }
  const std::string bin = c.dir + "/bin";
  const std::string run = c.dir + "/run";
  if (mkdir(bin.c_str(), 0755) != 0) {  // fresh: never copies left from before
    std::perror(bin.c_str());
    return 2;
  }
  if (mkdir(run.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(run.c_str());
    return 2;
  }

  // The reference comes twice, as two programs: the second is the control.
  std::vector<Timed> programs;
  std::vector<std::string> sources = c.sources;
  std::vector<std::string> names = c.names;
  sources.insert(sources.begin() + 1, c.sources[0]);
  names.insert(names.begin() + 1, c.names[0] + " (control copy)");
  struct Copy {
    size_t program;
    int copy;
  };
  std::vector<Copy> to_make;
  for (size_t p = 0; p < sources.size(); ++p) {
    Timed t;
    t.name = names[p];
    t.times.resize(c.inputs.size());
    for (int k = 0; k < c.copies; ++k) {
      // Paths of one length, so that no program's start reads a longer one.
      char leaf[48];
      std::snprintf(leaf, sizeof leaf, "/%02zu.%02d", p, k);
      t.copies.push_back(bin + leaf);
      to_make.push_back({p, k});
    }
    programs.push_back(std::move(t));
  }
  // Made in a shuffled order, so that no program's copies are always the
  // first or the last to be given memory.
  std::mt19937_64 order(0x5eed);  // the same orders from one run to the next
  std::shuffle(to_make.begin(), to_make.end(), order);
  for (const Copy& m : to_make) {
    const std::string& path = programs[m.program].copies[static_cast<size_t>(m.copy)];
    if (!copy_file(sources[m.program], path)) {
      std::fprintf(stderr, "cannot copy %s to %s: %s\n", sources[m.program].c_str(), path.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }

  struct Job {
    size_t input, program;
  };
  std::vector<Job> jobs;
  for (size_t i = 0; i < c.inputs.size(); ++i)
    for (size_t p = 0; p < programs.size(); ++p) jobs.push_back({i, p});
  const std::string list = run + "/slist.dat";
  const std::string out = run + "/out.txt";
  FILE* times = nullptr;
  if (!c.times_file.empty() && (times = std::fopen(c.times_file.c_str(), "w")) == nullptr) {
    std::perror(c.times_file.c_str());
    return 2;
  }
  for (int r = -kWarmUpRounds; r < c.rounds; ++r) {
    std::shuffle(jobs.begin(), jobs.end(), order);
    // Each round takes the next copy of every program.
    const int copy = (r % c.copies + c.copies) % c.copies;
    for (const Job& j : jobs) {
      if (exists[j.input] ? !write_bytes(list, bytes[j.input])
                          : (unlink(list.c_str()) != 0 && errno != ENOENT)) {
        std::perror(list.c_str());
        return 2;
      }
      Timed& t = programs[j.program];
      const std::string& path = t.copies[static_cast<size_t>(copy)];
      double us = spawn_once(path, run, out);
      if (us < 0) {
        std::fprintf(stderr, "%s (%s) failed on %s\n", t.name.c_str(), path.c_str(),
                     c.inputs[j.input].c_str());
        return 2;
      }
      if (r < 0) continue;
      t.times[j.input].push_back(us);
      if (times != nullptr)
        std::fprintf(times, "%d\t%s\t%s\t%d\t%.1f\n", r, c.inputs[j.input].c_str(), t.name.c_str(),
                     copy, us);
    }
  }

  if (times != nullptr && std::fclose(times) != 0) {
    std::perror(c.times_file.c_str());
    return 2;
  }

  // Medians, and the columns of ratios: the reference, then each --against.
  std::vector<std::vector<double>> med(programs.size(), std::vector<double>(c.inputs.size()));
  for (size_t p = 0; p < programs.size(); ++p)
    for (size_t i = 0; i < c.inputs.size(); ++i) med[p][i] = median(programs[p].times[i]);
  std::vector<size_t> columns = {0};
  for (const std::string& a : c.against) {
    auto at = std::find(names.begin(), names.end(), a);
    if (at == names.end()) {
      std::fprintf(stderr, "--against %s: no such program\n", a.c_str());
      return 2;
    }
    columns.push_back(static_cast<size_t>(at - names.begin()));
  }

  std::printf("| input | program | median µs |");
  for (size_t col : columns) std::printf(" / %s |", names[col].c_str());
  std::printf("\n|---|---|---:|");
  for (size_t k = 0; k < columns.size(); ++k) std::printf("---:|");
  std::printf("\n");
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    for (size_t p = 0; p < programs.size(); ++p) {
      std::printf("| %s | %s | %.1f |", c.inputs[i].c_str(), names[p].c_str(), med[p][i]);
      for (size_t col : columns) std::printf(" %.3f× |", med[p][i] / med[col][i]);
      std::printf("\n");
    }
  }
  if (c.inputs.size() > 1) {
    for (size_t p = 0; p < programs.size(); ++p) {
      std::printf("| geometric mean | %s | |", names[p].c_str());
      for (size_t col : columns) {
        double log_sum = 0;
        for (size_t i = 0; i < c.inputs.size(); ++i) log_sum += std::log(med[p][i] / med[col][i]);
        std::printf(" %.3f× |", std::exp(log_sum / static_cast<double>(c.inputs.size())));
      }
      std::printf("\n");
    }
  }

  std::printf("\nMedians of %d rounds, each running every program (the next of its %d copies)",
              c.rounds, c.copies);
  std::printf(" once on every input, in a new shuffled order, on processor %d.\n", cpu);
  std::printf("Control, %s / %s:", names[1].c_str(), names[0].c_str());
  std::string outside;
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    double ratio = med[1][i] / med[0][i];
    std::printf("%s %s %.3f×", i == 0 ? "" : ",", c.inputs[i].c_str(), ratio);
    if (std::fabs(ratio - 1) > kControlLimit)
      outside += (outside.empty() ? "" : ", ") + c.inputs[i];
  }
  std::printf(" (to be within 1.00 ± %.0f %%).\n", kControlLimit * 100);
  if (!outside.empty()) {
    std::printf(
        "THIS RUN CANNOT BE TRUSTED: two copies of the same program came out more than %.0f %% "
        "apart (on %s), so the other ratios are no better than that.\n",
        kControlLimit * 100, outside.c_str());
    return 3;
  }
  std::printf("The control is within %.0f %% on every input.\n", kControlLimit * 100);
  return 0;
}

bool parse_comparison(int argc, char** argv, Comparison& c) {
  int i = 2;
  for (; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--against") == 0) {
      c.against.push_back(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--cpu") == 0) {
      c.cpu = std::atoi(argv[i + 1]);
      if (c.cpu < 0 || c.cpu >= CPU_SETSIZE) return false;
    } else if (std::strcmp(argv[i], "--times") == 0) {
      c.times_file = argv[i + 1];
    } else if (std::strcmp(argv[i], "--copies") == 0) {
      c.copies = std::atoi(argv[i + 1]);
    } else {
      break;
    }
  }
  if (argc - i < 4 || c.copies < 1 || c.copies > 99) return false;
  c.rounds = std::atoi(argv[i]);
  c.dir = argv[i + 1];
  std::string inputs = argv[i + 2];
  for (size_t start = 0;;) {
    size_t comma = inputs.find(',', start);
    c.inputs.push_back(inputs.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (i += 3; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr || eq == argv[i] || eq[1] == '\0') return false;
    c.names.emplace_back(argv[i], static_cast<size_t>(eq - argv[i]));
    c.sources.emplace_back(eq + 1);
  }
  return c.rounds > 0 && c.names.size() <= 98;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "input") == 0) {
    std::string bytes;
    bool exists = false;
    if (!make_input(argv[2], bytes, exists)) return 2;
    return write_bytes(argv[3], bytes) ? 0 : 1;
  }
  if (argc >= 2 && std::strcmp(argv[1], "compare") == 0) {
    Comparison c;
    if (parse_comparison(argc, argv, c)) return compare(c);
  }
  std::fprintf(
      stderr,
      "usage: whole_run input NAME FILE\n"
      "       whole_run compare [--against NAME]... [--copies N] [--cpu CPU] [--times FILE]\n"
      "                         ROUNDS DIR INPUT[,INPUT...] NAME=PROGRAM...\n");
  return 2;
}
