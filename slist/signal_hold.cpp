// Blocking and restoring the process's signal mask around a save.
#include "slist/signal_hold.h"

#include <initializer_list>

#include "slist/sys.h"

namespace slist_detail {

void hold_signals(signal_hold& h) {
  sigset_t all;
  sigfillset(&all);
  for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&all, synchronous);
  }
  // Blocking can only fail for a bad argument; a save goes on without it.
  h.held = slist_sys.sigprocmask(SIG_BLOCK, &all, &h.saved) == 0;
}

void release_signals(signal_hold& h) {
  if (!h.held) return;
  (void)slist_sys.sigprocmask(SIG_SETMASK, &h.saved, nullptr);
  h.held = false;
}

}  // namespace slist_detail
