// The --wait option's value: how long to wait for another process's turn on
// the list to end.
#ifndef TOOL_SUPPORT_WAIT_OPTION_H_
#define TOOL_SUPPORT_WAIT_OPTION_H_

// A number of seconds, whole or decimal ("5", "0.25"), as milliseconds
// rounded up; -1 if it is not one. Waits beyond what an int holds are as
// good as for ever.
int wait_from(const char* text);

#endif  // TOOL_SUPPORT_WAIT_OPTION_H_
