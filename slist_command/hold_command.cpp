// hold: the list's turn for as long as a command runs, so that a script can
// group its changes. The turn's descriptors are left open to the command,
// so that the dedup and slist runs it starts work within the turn (see
// slist_hold) instead of waiting for it.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <slist/slist.h>

#include "slist_command/child_process.h"
#include "slist_command/commands.h"
#include "slist_command/fields.h"
#include "tool_support/exit_status.h"
#include "tool_support/list_messages.h"
#include "tool_support/standard_output.h"

namespace slist_cli {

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
  int status = 0;
  const int error = run_command(line.command, &status);
  slist_release();
  if (error != 0) {
    std::fprintf(stderr, "slist: %s: %s\n", escaped(line.command[0]).c_str(), std::strerror(error));
    return error == ENOENT ? kExitNotFound : kExitCannotRun;
  }
  return status;
}

}  // namespace slist_cli
