#include "slist_command/list_turn.h"

#include <cerrno>
#include <cstdio>

#include <slist/slist.h>

#include "tool_support/exit_status.h"
#include "tool_support/standard_output.h"

namespace slist_cli {

bool begin_turn(const char* list, turn_kind kind, int wait_ms) {
  const int shared = kind == turn_kind::reading ? SLIST_HOLD_SHARED : SLIST_HOLD_EXCLUSIVE;
  int result = slist_hold(list, shared, wait_ms);
  if (result != 0) say_hold_refused("slist", list, wait_ms);
  if (result == 0) result = slist_load(list);
  if (result == 0) return true;
  slist_release();
  std::fprintf(stderr, "slist: error %d loading %s.\n", result, list);
  return false;
}

bool save_and_end_turn(const char* list) {
  const int result = slist_save(list);
  slist_release();
  if (result == 0) return true;
  std::fprintf(stderr, "slist: error %d saving %s.\n", result, list);
  say_kept_file("slist", list);
  return false;
}

void end_turn() { slist_release(); }

int output_status(int done_status) {
  return output_delivered("slist") ? done_status : kExitReportLost;
}

}  // namespace slist_cli
