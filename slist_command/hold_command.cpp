// hold: the list's turn for as long as a command runs, so that a script can
// group its changes. The turn's descriptors are left open to the command,
// so that the dedup and slist runs it starts work within the turn (see
// slist_hold) instead of waiting for it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <slist/slist.h>

#include "slist_command/commands.h"
#include "slist_command/fields.h"
#include "tool_support/exit_status.h"
#include "tool_support/list_messages.h"
#include "tool_support/standard_output.h"

namespace slist_cli {

namespace {

// A command that could not be run, or was not found: the shell's numbers,
// as env(1) and nohup(1) give them.
constexpr int kExitCannotRun = 126;
constexpr int kExitNotFound = 127;

// A command ended by signal N gives 128 + N, as a shell reports it.
constexpr int kExitSignalBase = 128;

// While the command runs, a keyboard's interrupt or quit goes to it and not
// to the turn's holder, as system(3) has it: the turn must last as long as
// the command does. The command starts with them as they were before.
struct held_signals {
  struct sigaction interrupt;
  struct sigaction quit;
};

held_signals ignore_keyboard_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  held_signals before{};
  sigaction(SIGINT, &ignore, &before.interrupt);
  sigaction(SIGQUIT, &ignore, &before.quit);
  return before;
}

void restore_keyboard_signals(const held_signals& before) {
  sigaction(SIGINT, &before.interrupt, nullptr);
  sigaction(SIGQUIT, &before.quit, nullptr);
}

// Starts `command`, as the shell would find it on PATH, with the signals
// this program ignores while it waits as they were before. fork and exec
// rather than posix_spawn, whose child leaves the C library's own signals
// ignored for the command. 0, or why the command could not be started,
// which the child tells through a pipe that its exec closes.
int spawn(char* const* command, const held_signals& before, pid_t* pid) {
  int told[2];
  if (pipe2(told, O_CLOEXEC) != 0) return errno;
  *pid = fork();
  if (*pid == 0) {
    restore_keyboard_signals(before);
    execvp(command[0], command);
    const int error = errno;
    (void)!write(told[1], &error, sizeof error);
    _exit(kExitCannotRun);
  }
  const int fork_error = *pid < 0 ? errno : 0;
  (void)close(told[1]);
  int error = fork_error;
  if (*pid > 0) {
    ssize_t got;
    while ((got = read(told[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof error)) error = 0;  // the exec went through
  }
  (void)close(told[0]);
  if (error != 0 && *pid > 0) {
    while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return error;
}

int status_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return kExitSignalBase + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

}  // namespace

int hold(const command_line& line) {
  const int shared = line.shared ? SLIST_HOLD_SHARED : SLIST_HOLD_EXCLUSIVE;
  if (slist_hold(line.list, shared, line.wait_ms) != SLIST_OK) {
    say_hold_failed("slist", line.list, line.wait_ms);
    slist_release();
    return kExitListUnchanged;
  }
  if (slist_hold_across_exec() != SLIST_OK) {
    const int error = errno;
    const std::string list = escaped(line.list);
    if (error == ENOLCK) {
      std::fprintf(stderr,
                   "slist: %s: no lock file, and none can be made (or the file system has no "
                   "locks): its turn cannot be handed to a command\n",
                   list.c_str());
    } else {
      std::fprintf(stderr, "slist: %s: its turn cannot be handed to a command: %s\n", list.c_str(),
                   std::strerror(error));
    }
    slist_release();
    return kExitListUnchanged;
  }
  const held_signals before = ignore_keyboard_signals();
  pid_t pid = -1;
  const int error = spawn(line.command, before, &pid);
  int wait_status = 0;
  if (error == 0) {
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  restore_keyboard_signals(before);
  slist_release();
  if (error != 0) {
    std::fprintf(stderr, "slist: %s: %s\n", escaped(line.command[0]).c_str(), std::strerror(error));
    return error == ENOENT ? kExitNotFound : kExitCannotRun;
  }
  return status_of(wait_status);
}

}  // namespace slist_cli
