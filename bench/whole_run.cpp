// Whole-process measurements of dedup against the floor program: writes the
// benchmark inputs, and times runs of two programs side by side, alternating
// their order pair by pair so that drift on a noisy machine hits both alike.
//
//   whole_run input NAME FILE          writes input NAME to FILE
//   whole_run time PAIRS NAME DIR -- PROGRAM_A -- PROGRAM_B
//       prints the median wall time of each (microseconds) and B / A
//
// Inputs: "distinct" (1000 used entries, keys 1 to 1000), "same" (one key in
// all 1000 entries), "crafted" (1000 keys that share one bucket of the hash
// under a fixed multiplier), "none" (no list file). Every run starts from the
// same input file in DIR, with standard output going to DIR/out.txt, and an
// empty environment.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crafted_keys.h"

namespace {

constexpr int kRecords = 1000;

uint32_t key_of(const std::string& name, int i) {
  if (name == "same") return 7u;
  if (name == "crafted") return crafted_key(i);
  return static_cast<uint32_t>(i + 1);
}

bool make_input(const std::string& name, std::string& bytes, bool& exists) {
  exists = name != "none";
  bytes.assign(kRecords * 12, '\0');
  if (name == "none") return true;
  if (name != "distinct" && name != "same" && name != "crafted") return false;
  for (int i = 0; i < kRecords; ++i) {
    uint32_t key = key_of(name, i);
    for (int b = 0; b < 4; ++b)
      bytes[static_cast<size_t>(i * 12 + b)] = static_cast<char>(key >> (8 * b));
  }
  return true;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// Runs `argv` in `dir` once and returns its wall time in microseconds, or -1
// if it did not exit with status 0.
double run_once(char* const* argv, const std::string& dir, const std::string& out) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    // An empty environment: the C library's start-up reads every variable,
    // which would count the caller's environment against both programs.
    char* no_environment[] = {nullptr};
    execve(argv[0], argv, no_environment);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::micro>(elapsed).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int time_pairs(int pairs, const std::string& name, const std::string& dir,
               std::vector<std::vector<char*>> programs) {
  std::string bytes;
  bool exists = false;
  if (!make_input(name, bytes, exists)) {
    std::fprintf(stderr, "unknown input %s\n", name.c_str());
    return 2;
  }
  const std::string list = dir + "/slist.dat";
  const std::string out = dir + "/out.txt";
  std::vector<double> times[2];
  for (int p = 0; p < pairs; ++p) {
    for (int k = 0; k < 2; ++k) {
      int which = (p % 2 == 0) ? k : 1 - k;
      if (exists ? !write_bytes(list, bytes) : (unlink(list.c_str()) != 0 && errno != ENOENT)) {
        std::perror(list.c_str());
        return 2;
      }
      double t = run_once(programs[static_cast<size_t>(which)].data(), dir, out);
      if (t < 0) {
        std::fprintf(stderr, "%s failed\n", programs[static_cast<size_t>(which)][0]);
        return 2;
      }
      times[which].push_back(t);
    }
  }
  double a = median(times[0]);
  double b = median(times[1]);
  std::printf("%.1f %.1f %.3f\n", a, b, b / a);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "input") == 0) {
    std::string bytes;
    bool exists = false;
    if (!make_input(argv[2], bytes, exists)) return 2;
    return write_bytes(argv[3], bytes) ? 0 : 1;
  }
  if (argc >= 8 && std::strcmp(argv[1], "time") == 0 && std::strcmp(argv[5], "--") == 0) {
    std::vector<std::vector<char*>> programs(1);
    for (int i = 6; i < argc; ++i) {
      if (std::strcmp(argv[i], "--") == 0) {
        programs.back().push_back(nullptr);
        programs.emplace_back();
      } else {
        programs.back().push_back(argv[i]);
      }
    }
    programs.back().push_back(nullptr);
    if (programs.size() != 2) return 2;
    return time_pairs(std::atoi(argv[2]), argv[3], argv[4], programs);
  }
  std::fprintf(stderr,
               "usage: whole_run input NAME FILE\n"
               "       whole_run time PAIRS NAME DIR -- PROGRAM_A -- PROGRAM_B\n");
  return 2;
}
