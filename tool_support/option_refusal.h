// What getopt_long refused, said by the tools themselves: getopt_long
// would print the word it refused as it was typed, control characters and
// all, so both tools tell it to say nothing (':' first in its option
// letters, after any '+' or '-') and say it here, in its words, with the
// word quoted as shown_text.h quotes a value.
#ifndef TOOL_SUPPORT_OPTION_REFUSAL_H_
#define TOOL_SUPPORT_OPTION_REFUSAL_H_

#include <getopt.h>

#include "tool_support/shown_text.h"

inline constexpr size_t kRefusalSize = kShownSize + 64;

// After getopt_long returned `c`, '?' or ':', over argv with `options`:
// "unrecognized option '--frob'", "invalid option -- 'x'", "option
// '--wait' requires an argument", "option requires an argument -- 'w'",
// "option '--help' doesn't allow an argument". Written to `buffer`, which
// it returns.
const char* option_refusal(int c, char** argv, const option* options, char (&buffer)[kRefusalSize]);

#endif  // TOOL_SUPPORT_OPTION_REFUSAL_H_
