// The signals a lost output would raise, ignored so that the write fails
// instead and the run says so.
#ifndef TOOL_SUPPORT_OUTPUT_SIGNALS_H_
#define TOOL_SUPPORT_OUTPUT_SIGNALS_H_

// A reader that goes away (SIGPIPE) must not stop a run between its change
// and its save: a broken pipe counts as lost output like any other write
// error. Nor may a file size limit (SIGXFSZ) end it without a word: a write
// past the limit then fails with EFBIG.
void ignore_output_signals();

#endif  // TOOL_SUPPORT_OUTPUT_SIGNALS_H_
