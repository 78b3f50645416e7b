// Ending a run's output: what could not be written is said on standard
// error, as the standard tools do, and the exit status tells it.
#ifndef TOOL_SUPPORT_STANDARD_OUTPUT_H_
#define TOOL_SUPPORT_STANDARD_OUTPUT_H_

// Closes standard output, so that a write error a file system reports late
// is seen too. False, after "PROGRAM: write error: REASON" on standard
// error, when anything meant for it was lost: `earlier_error` is the errno
// of a write made outside stdio that failed, or 0. A run that had nothing
// to say loses nothing to a closed standard output.
bool output_delivered(const char* program, int earlier_error = 0);

// Writes `text` (--help, --version) to standard output and gives the exit
// status: done, or the output lost.
int print_and_exit(const char* program, const char* text);

// --version, GNU's way: the program's name and version (`version_line`),
// then the copyright and the licence, which the tools share.
int print_version_and_exit(const char* program, const char* version_line);

#endif  // TOOL_SUPPORT_STANDARD_OUTPUT_H_
