// What the list tools say on standard error about the list itself: why it
// could not be held, loaded or saved, and that no list was found under the
// name given. Every line is "PROGRAM: NAME: REASON", the name shown escaped
// (see shown_text.h), and says what a person can act on. Each reads errno
// as the failed library call left it.
#ifndef TOOL_SUPPORT_LIST_MESSAGES_H_
#define TOOL_SUPPORT_LIST_MESSAGES_H_

// After slist_hold failed: another process held the list for as long as the
// run would wait ("gave up at once", "after 1 second", "after 2.5
// seconds"), the run was started within a turn that only allows reading,
// its lock file may not be used, or the reason the system gave. (A list
// this process may not read is held all the same, and its load says so.)
void say_hold_failed(const char* program, const char* list, int wait_ms);

// After slist_load gave `result`: how short the file is, and that `slist
// repair` mends it, or the reason the system gave ("Is a directory",
// "Permission denied").
void say_load_failed(const char* program, const char* list, int result);

// After slist_save failed: why, and what the list holds now ("the list is
// as it was", or that there is still none where the load found none), and
// where another program's list was kept, if the save had to keep one aside.
void say_save_failed(const char* program, const char* list, bool no_list_was_there);

// What the run did with no list under the name it was given: showed or
// read an empty one, or made a new one.
enum class missing_list { shown, read, made };
void say_no_list(const char* program, const char* list, missing_list what);

// Whether the last slist_load found no list under its name.
bool no_list_was_found();

#endif  // TOOL_SUPPORT_LIST_MESSAGES_H_
