// Starting a command and waiting for it (see child_process.h).
#include "slist_command/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace slist_cli {

namespace {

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

int run_command(char* const* command, int* status) {
  const held_signals before = ignore_keyboard_signals();
  pid_t pid = -1;
  const int error = spawn(command, before, &pid);
  int wait_status = 0;
  if (error == 0) {
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    *status = status_of(wait_status);
  }
  restore_keyboard_signals(before);
  return error;
}

}  // namespace slist_cli
