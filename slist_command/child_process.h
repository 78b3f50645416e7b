// Running another program and waiting for it, as a shell would: the
// command `slist hold` runs within the list's turn, the editor of `slist
// edit`. The status it ends with is told as a shell tells it.
#ifndef SLIST_COMMAND_CHILD_PROCESS_H_
#define SLIST_COMMAND_CHILD_PROCESS_H_

namespace slist_cli {

// A command that could not be run, or was not found: the shell's numbers,
// as env(1) and nohup(1) give them.
inline constexpr int kExitCannotRun = 126;
inline constexpr int kExitNotFound = 127;

// A command ended by signal N gives 128 + N, as a shell reports it.
inline constexpr int kExitSignalBase = 128;

// Runs `command` (null-ended; found on PATH as the shell would find it) and
// waits for it to end. While it runs, a keyboard's interrupt or quit goes
// to it and not to this process; it starts with every signal as this
// process was given it. 0, with *status its exit status (128 + N where
// signal N ended it), or the errno of why it could not be started (ENOENT:
// not found).
int run_command(char* const* command, int* status);

}  // namespace slist_cli

#endif  // SLIST_COMMAND_CHILD_PROCESS_H_
