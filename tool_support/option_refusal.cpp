#include "tool_support/option_refusal.h"

#include <cstdio>
#include <cstring>

namespace {

// The long option whose code is `code`, if any.
const option* long_option(const option* options, int code) {
  for (const option* o = options; o->name != nullptr; ++o) {
    if (o->val == code) return o;
  }
  return nullptr;
}

// The word getopt_long took last, when it is a long option ("--wait",
// "--help=x"): getopt_long has moved past the word it refused a long option
// in, but not always past one it refused a letter in ("-xn").
const char* last_long_word(char** argv) {
  if (optind < 1) return nullptr;
  const char* word = argv[optind - 1];
  return word != nullptr && std::strncmp(word, "--", 2) == 0 && word[2] != '\0' ? word : nullptr;
}

}  // namespace

const char* option_refusal(int c, char** argv, const option* options,
                           char (&buffer)[kRefusalSize]) {
  char shown_word[kShownSize];
  const char* word = last_long_word(argv);
  const option* named = optopt != 0 ? long_option(options, optopt) : nullptr;
  if (c == ':') {
    if (word != nullptr && named != nullptr) {
      std::snprintf(buffer, sizeof buffer, "option '--%s' requires an argument", named->name);
    } else {
      const char letter[2] = {static_cast<char>(optopt), '\0'};
      std::snprintf(buffer, sizeof buffer, "option requires an argument -- %s",
                    quoted(letter, shown_word));
    }
  } else if (optopt == 0 && word != nullptr) {
    std::snprintf(buffer, sizeof buffer, "unrecognized option %s", quoted(word, shown_word));
  } else if (word != nullptr && named != nullptr && named->has_arg == no_argument &&
             std::strchr(word, '=') != nullptr) {
    std::snprintf(buffer, sizeof buffer, "option '--%s' doesn't allow an argument", named->name);
  } else {
    const char letter[2] = {static_cast<char>(optopt), '\0'};
    std::snprintf(buffer, sizeof buffer, "invalid option -- %s", quoted(letter, shown_word));
  }
  return buffer;
}
