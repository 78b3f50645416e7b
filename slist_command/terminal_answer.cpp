#include "slist_command/terminal_answer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace slist_cli {

bool answer_is_yes(const char* question) {
  for (;;) {
    std::fputs(question, stderr);
    char answer[64];
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
      std::fputc('\n', stderr);
      return false;
    }
    answer[std::strcspn(answer, "\r\n")] = '\0';
    if (strcasecmp(answer, "y") == 0 || strcasecmp(answer, "yes") == 0) return true;
    if (strcasecmp(answer, "n") == 0 || strcasecmp(answer, "no") == 0) return false;
  }
}

}  // namespace slist_cli
