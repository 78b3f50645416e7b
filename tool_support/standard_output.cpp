/*
 * Prints fixed text and ends standard output: both printing functions pass their write's errno to
 * output_delivered, whose answer picks the exit status, and nothing can be printed to stdout after
 * it.
 */
#include "tool_support/standard_output.h"

#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool_support/exit_status.h"

bool output_delivered(const char* program, int earlier_error) {
  int error = earlier_error;
  if (error == 0 && std::ferror(stdout) != 0) error = errno;
  // A closed standard output fails the close with EBADF even when nothing
  // was meant for it: that loses nothing.
  const bool pending = __fpending(stdout) != 0;
  // The close comes first in the test, so it happens even when an earlier error is already held,
  // and that first error is the one reported.
  if (std::fclose(stdout) != 0 && error == 0 && (pending || errno != EBADF)) error = errno;
  if (error == 0) return true;
  std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error));
  return false;
}

int print_and_exit(const char* program, const char* text) {
  // Success here may only mean the text was buffered; the close in output_delivered flushes it.
  const int error = std::fputs(text, stdout) >= 0 ? 0 : errno;
  return output_delivered(program, error) ? kExitDone : kExitReportLost;
}

int print_version_and_exit(const char* program, const char* version_line) {
  static constexpr char kTerms[] =
      "Copyright (C) 2026 The dedup developers.\n"
      "License MIT: <https://opensource.org/license/mit>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  // A failed first write skips the second, which could otherwise change errno.
  const int error =
      std::fputs(version_line, stdout) >= 0 && std::fputs(kTerms, stdout) >= 0 ? 0 : errno;
  return output_delivered(program, error) ? kExitDone : kExitReportLost;
}
