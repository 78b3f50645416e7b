// A question put to the person at the terminal, for edit and repair.
#ifndef SLIST_COMMAND_TERMINAL_ANSWER_H_
#define SLIST_COMMAND_TERMINAL_ANSWER_H_

namespace slist_cli {

// Asks `question` on standard error and reads the answer from standard
// input, asking again until it is y or n (yes or no, in any case); the end
// of the input is no.
bool answer_is_yes(const char* question);

}  // namespace slist_cli

#endif  // SLIST_COMMAND_TERMINAL_ANSWER_H_
