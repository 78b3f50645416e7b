#include "tool_support/standard_output.h"

#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <slist/slist.h>

#include "tool_support/exit_status.h"

bool output_delivered(const char* program, int earlier_error) {
  int error = earlier_error;
  if (error == 0 && std::ferror(stdout) != 0) error = errno;
  // A closed standard output fails the close with EBADF even when nothing
  // was meant for it: that loses nothing.
  const bool pending = __fpending(stdout) != 0;
  if (std::fclose(stdout) != 0 && error == 0 && (pending || errno != EBADF)) error = errno;
  if (error == 0) return true;
  std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error));
  return false;
}

int print_and_exit(const char* program, const char* text) {
  const int error = std::fputs(text, stdout) >= 0 ? 0 : errno;
  return output_delivered(program, error) ? kExitDone : kExitReportLost;
}

int print_version_and_exit(const char* program, const char* version_line) {
  static constexpr char kTerms[] =
      "Copyright (C) 2026 The dedup developers.\n"
      "License MIT: <https://opensource.org/license/mit>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  const int error =
      std::fputs(version_line, stdout) >= 0 && std::fputs(kTerms, stdout) >= 0 ? 0 : errno;
  return output_delivered(program, error) ? kExitDone : kExitReportLost;
}

namespace {

void say_list_busy(const char* program, const char* list, int wait_ms) {
  if (wait_ms == 0) {
    std::fprintf(stderr, "%s: %s is held by another process; gave up at once\n", program, list);
    return;
  }
  const int ms = wait_ms % 1000;
  const int digits = ms == 0 ? 0 : ms % 100 == 0 ? 1 : ms % 10 == 0 ? 2 : 3;
  const int shown = digits == 1 ? ms / 100 : digits == 2 ? ms / 10 : ms;
  char fraction[8] = "";  // ".5", ".25", ".125": no trailing zeros
  if (digits > 0) std::snprintf(fraction, sizeof fraction, ".%0*d", digits, shown);
  std::fprintf(stderr, "%s: %s is held by another process; gave up after %d%s second%s\n", program,
               list, wait_ms / 1000, fraction, wait_ms == 1000 ? "" : "s");
}

}  // namespace

void say_hold_refused(const char* program, const char* list, int wait_ms) {
  if (errno == EWOULDBLOCK) say_list_busy(program, list, wait_ms);
  if (errno == EDEADLK) {
    std::fprintf(stderr,
                 "%s: %s is held shared by the command this run was started within; a run in a "
                 "shared turn may only read\n",
                 program, list);
  }
}

void say_kept_file(const char* program, const char* list) {
  if (slist_kept_file() == nullptr) return;
  std::fprintf(stderr,
               "%s: another program put its own list in place of %s during the save; it could not "
               "be put back, and is kept as %s beside the list\n",
               program, list, slist_kept_file());
}
