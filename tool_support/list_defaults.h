// What a run of either tool works on, and how long it waits for its turn,
// when its command line does not say.
#ifndef TOOL_SUPPORT_LIST_DEFAULTS_H_
#define TOOL_SUPPORT_LIST_DEFAULTS_H_

// The list a tool works on when no FILE is given, in the current directory.
inline constexpr const char* kDefaultList = "slist.dat";

// How long a run waits for its turn on the list when no --wait is given.
inline constexpr int kDefaultWaitMs = 10'000;

#endif  // TOOL_SUPPORT_LIST_DEFAULTS_H_
