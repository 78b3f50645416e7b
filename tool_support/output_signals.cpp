#include "tool_support/output_signals.h"

#include <signal.h>

namespace {

// sigaction itself rather than signal(), which builds a mask and sets
// SA_RESTART, neither of which matters to an ignored signal.
void ignore_signal(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigaction(number, &action, nullptr);
}

}  // namespace

void ignore_output_signals() {
  ignore_signal(SIGPIPE);
  ignore_signal(SIGXFSZ);
}
