#include "testing/run_dedup.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>

#include "testing/temp_dir.h"

namespace {

// Reads what `fd` (non-blocking) holds now into `into`, up to just past the
// capture limit; whether anything came.
bool drain(int fd, std::string& into) {
  if (fd < 0) return false;
  bool came = false;
  char buf[65536];
  while (into.size() <= kCaptureLimit) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    into.append(buf, static_cast<size_t>(n));
    came = true;
  }
  return came;
}

// Starts argv[0] (a path) with the options; everything after fork is plain
// system calls, then _exit(127) if anything fails.
std::unique_ptr<started_run> start(std::unique_ptr<started_run> started,
                                   const std::vector<std::string>& args, const std::string& dir,
                                   const run_options& options) {
  started->program = args[0];
  started->output = options.output;
  const TempDir& capture = started->capture;
  const std::string in_path = capture / "stdin";
  write_file(in_path, options.input);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& given : options.env) {
      replaced = replaced || given.substr(0, given.find('=')) == name;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  for (const std::string& given : options.env) {
    if (given.find('=') != std::string::npos) env_strings.push_back(given);
  }
  std::vector<char*> envp;
  for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The terminal: its keyboard's input typed before the run starts, held
  // by the line discipline until the run reads it.
  int terminal_in = -1;
  if (options.terminal) {
    started->terminal_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(started->terminal_fd, 0) << strerror(errno);
    EXPECT_EQ(grantpt(started->terminal_fd), 0);
    EXPECT_EQ(unlockpt(started->terminal_fd), 0);
    const char* name = ptsname(started->terminal_fd);
    terminal_in = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    EXPECT_GE(terminal_in, 0) << strerror(errno);
    EXPECT_EQ(write(started->terminal_fd, options.input.data(), options.input.size()),
              static_cast<ssize_t>(options.input.size()));
  }

  // The full device as a node of the test's own, where it may make one.
  std::string full_device = "/dev/full";
  if (options.output == output_to::full_device && running_as_root() &&
      mknod((capture / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    full_device = capture / "full";
  }
  int pipe_fds[2] = {-1, -1};
  if (options.output == output_to::broken_pipe) {
    EXPECT_EQ(pipe(pipe_fds), 0);
    close(pipe_fds[0]);
  }
  if (options.unprivileged && running_as_root()) give_to_unprivileged_user(capture.path());
  // Standard output and error go to pipes that finish_dedup reads, up to a
  // limit; a megabyte of room each, so that a run rarely waits for it.
  // Under a file size limit, which only a file's writes meet, standard
  // output is a file, which that limit bounds.
  const bool out_to_file =
      options.output == output_to::captured && options.file_size_limit != RLIM_INFINITY;
  const std::string out_path = capture / "stdout";
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  if (options.output == output_to::captured && !out_to_file) {
    EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  }
  started->out_path = out_to_file ? out_path : std::string();
  for (int fd : {out_pipe[0], err_pipe[0]}) {
    if (fd < 0) continue;
    (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    (void)fcntl(fd, F_SETFL, O_NONBLOCK);
  }

  pid_t pid = fork();
  if (pid == 0) {
    int out = -1;
    switch (options.output) {
      case output_to::captured:
        out =
            out_to_file ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666) : out_pipe[1];
        break;
      case output_to::full_device:
        out = open(full_device.c_str(), O_WRONLY);
        break;
      case output_to::broken_pipe:
        out = pipe_fds[1];
        break;
      case output_to::closed:
        break;
    }
    const int in = options.terminal ? terminal_in : open(in_path.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(127);
    if (err_pipe[1] < 0 || dup2(err_pipe[1], 2) < 0) _exit(127);
    if (out >= 0) {
      if (dup2(out, 1) < 0) _exit(127);
    } else {
      close(1);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (options.file_size_limit != RLIM_INFINITY) {
      rlimit limit{options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (options.unprivileged && geteuid() == 0) {
      if (setgroups(options.groups.size(), options.groups.data()) != 0 ||
          setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0) {
        _exit(127);
      }
    }
    alarm(options.timeout_seconds);  // kept across exec
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (terminal_in >= 0) close(terminal_in);
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  for (int fd : {out_pipe[1], err_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  started->out_fd = out_pipe[0];
  started->err_fd = err_pipe[0];
  started->pid = pid;
  return started;
}

run_result run(const std::vector<std::string>& args, const std::string& dir,
               const run_options& options) {
  return finish_dedup(*start(std::make_unique<started_run>(), args, dir, options));
}

// The program as the unprivileged user may run it: a build tree made under
// umask 077 is closed to other users, so the binary is copied beside the
// run's captured output, which that user owns.
std::string runnable_copy(const std::string& binary, const started_run& started) {
  const std::string copy = started.capture / std::filesystem::path(binary).filename();
  write_file(copy, read_file(binary));
  EXPECT_EQ(chmod(copy.c_str(), 0755), 0) << copy;
  give_to_unprivileged_user(copy);
  return copy;
}

const char* strace_path() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

}  // namespace

run_result finish_dedup(started_run& started) {
  run_result result;
  int status = 0;
  // Read as the run writes, until it has ended; then what is left. What a
  // process it started writes after that is not waited for.
  bool ended = false;
  bool too_much = false;
  while (true) {
    if (!ended) ended = waitpid(started.pid, &status, WNOHANG) == started.pid;
    pollfd fds[2] = {{started.out_fd, POLLIN, 0}, {started.err_fd, POLLIN, 0}};
    if (!ended) (void)poll(fds, 2, 50);
    // Both are read, whatever the first gives.
    const bool more_out = drain(started.out_fd, result.out);
    const bool more_err = drain(started.err_fd, result.err);
    const bool more = more_out || more_err;
    if (!too_much && (result.out.size() > kCaptureLimit || result.err.size() > kCaptureLimit)) {
      too_much = true;
      ADD_FAILURE() << started.program << " wrote more than " << kCaptureLimit
                    << " bytes to its standard output or error";
      kill(started.pid, SIGKILL);
    }
    if (too_much) {
      for (std::string* text : {&result.out, &result.err}) {
        if (text->size() > 1024) text->replace(1024, std::string::npos, "[cut]");
      }
    }
    if (ended && !more) break;
  }
  for (int* fd : {&started.out_fd, &started.err_fd, &started.terminal_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!started.out_path.empty()) result.out = read_file(started.out_path);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  EXPECT_NE(result.exit_status, 127) << "could not start " << started.program << ": " << result.err;
  return result;
}

std::unique_ptr<started_run> start_dedup(const std::string& dir, const run_options& options) {
  auto started = std::make_unique<started_run>();
  if (!options.command.empty()) return start(std::move(started), options.command, dir, options);
  std::vector<std::string> args;
  if (!options.inject.empty()) {
    // LeakSanitizer cannot look at a process that strace traces, and would
    // end a sanitized run that succeeds with its own failure.
    args = {strace_path(), "-qq", "-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    if (!options.inject_path.empty()) {
      args.push_back("-P");
      args.push_back(dir + "/" + options.inject_path);
    }
    for (const std::string& rule : options.inject) {
      args.push_back("-e");
      args.push_back("inject=" + rule);
    }
  }
#ifdef DEDUP_EMULATOR
  // Cross-built tests run dedup through the emulator they run under.
  std::istringstream emulator(DEDUP_EMULATOR);
  for (std::string word; emulator >> word;) args.push_back(word);
#endif
  const std::string binary = options.slist ? SLIST_BINARY : DEDUP_BINARY;
  args.push_back(options.unprivileged && running_as_root() ? runnable_copy(binary, *started)
                                                           : binary);
  args.insert(args.end(), options.args.begin(), options.args.end());
  return start(std::move(started), args, dir, options);
}

run_result run_dedup(const std::string& dir, const run_options& options) {
  return finish_dedup(*start_dedup(dir, options));
}

run_result run_slist(const std::string& dir, std::vector<std::string> args, run_options options) {
  options.slist = true;
  options.args = std::move(args);
  return run_dedup(dir, options);
}

// Under an emulator, strace traces the emulator, whose calls for the program
// are the program's own calls made on the host, and so are named the same.
bool strace_usable() {
  // Worked out once and kept for the life of the test process. Finding strace is not enough, as a
  // system may forbid tracing, so it is tried on /bin/true.
  static const bool usable = [] {
    if (strace_path() == nullptr) return false;
    TempDir dir;
    return run({strace_path(), "-qq", "-o", "/dev/null", "/bin/true"}, dir.path(), {})
               .exit_status == 0;
  }();
  return usable;
}

std::string program_in_script(bool slist) {
  std::string command;
#ifdef DEDUP_EMULATOR
  command = DEDUP_EMULATOR " ";
#endif
  return command + "'" + (slist ? SLIST_BINARY : DEDUP_BINARY) + "'";
}

bool programs_run_under_emulator() {
#ifdef DEDUP_EMULATOR
  return true;
#else
  return false;
#endif
}
