// Runs the dedup binary as a user would: in a directory, as its own process,
// with standard output captured, and optionally under the conditions that
// make a save fail or crash.
#ifndef TESTING_RUN_DEDUP_H_
#define TESTING_RUN_DEDUP_H_

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

enum class output_to {
  captured,     // a file that the result reports
  full_device,  // the full device (a node of the test's own): every write fails with ENOSPC
  broken_pipe,  // a pipe whose reader has gone
  closed,       // descriptor 1 is not open at all
};

struct run_options {
  output_to output = output_to::captured;
  // RLIMIT_FSIZE for the run; a write past it raises SIGXFSZ, which the run
  // starts with at its default action (ending the process).
  rlim_t file_size_limit = RLIM_INFINITY;
  // Run as the unprivileged user (when the tests run as root), so that
  // permission bits apply, with these supplementary groups.
  bool unprivileged = false;
  std::vector<gid_t> groups;
  // A run that takes longer is ended with SIGALRM, which the result shows,
  // so that a run that hangs fails within seconds.
  unsigned timeout_seconds = 20;
  // strace -e inject= rules; the run then goes through strace.
  std::vector<std::string> inject;
  // With inject: only calls on this path (relative to the run's directory)
  // are traced, and so only they are counted and injected.
  std::string inject_path;
  // Command-line arguments for the program.
  std::vector<std::string> args;
  // The program run: dedup, or slist.
  bool slist = false;
  // What the program reads on standard input (an empty file by default).
  std::string input;
  // Standard input is a terminal of the test's own (a pseudo-terminal), on
  // whose keyboard `input` has been typed.
  bool terminal = false;
  // "NAME=VALUE" set in the run's environment, or "NAME" taken out of it.
  std::vector<std::string> env;
  // A command of the test's own (a shell script, flock(1)) to run instead
  // of the program, with the same capture and time limit.
  std::vector<std::string> command;
};

struct run_result {
  int exit_status = -1;  // -1 when the process was killed
  int signal = 0;        // the signal that killed it, or 0
  std::string out;
  std::string err;
};

run_result run_dedup(const std::string& dir, const run_options& options = {});

// The same for slist with `args`.
run_result run_slist(const std::string& dir, std::vector<std::string> args,
                     run_options options = {});

// A run started and not yet waited for, so that one thread can have many
// runs going at once (threads that each fork can hang an emulator).
// What a run may write to its standard output or error (a list's text is
// some 60 KB) before the test fails it and ends it: a faulty build that
// loops writing fails within its time limit rather than fill the disk, and
// only the first kilobyte of what it wrote is kept, for the failures to
// show.
inline constexpr size_t kCaptureLimit = 1 << 20;

struct started_run {
  pid_t pid = -1;
  std::string program;
  output_to output = output_to::captured;
  TempDir capture;       // the run's standard input, and what it needs of its own
  int terminal_fd = -1;  // the terminal's own end, while the run may read from it
  int out_fd = -1;       // the read ends of the pipes its standard output and error go to
  int err_fd = -1;
  std::string out_path;  // or the file its standard output goes to
};

std::unique_ptr<started_run> start_dedup(const std::string& dir, const run_options& options = {});
run_result finish_dedup(started_run& started);

// Whether strace is there and may trace (ptrace can be forbidden).
bool strace_usable();

// The program (dedup, or slist) as a shell script started by a test runs
// it: its path, quoted, after the emulator where the tests are cross-built.
std::string program_in_script(bool slist);

// Whether the programs run under an emulator (the tests are cross-built),
// which keeps for the programs a program starts only some of what it set.
bool programs_run_under_emulator();

#endif  // TESTING_RUN_DEDUP_H_
