// Holding off the signals that would end the process while a save has a
// temporary file, so that an interrupt or a termination request waits the
// millisecond it takes to put the new file in place or remove it, and no
// temporary file is left behind. The faults a program raises itself (a bad
// memory access, say) are not held.
#ifndef SLIST_SIGNAL_HOLD_H_
#define SLIST_SIGNAL_HOLD_H_

#include <csignal>

namespace slist_detail {

struct signal_hold {
  bool held;
  sigset_t saved;  // the mask to return to
};

void hold_signals(signal_hold& h);

// Returns to the mask held before; a signal that arrived meanwhile is
// delivered now. Does nothing when nothing is held.
void release_signals(signal_hold& h);

}  // namespace slist_detail

#endif  // SLIST_SIGNAL_HOLD_H_
