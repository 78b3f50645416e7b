#include "slist_command/list_turn.h"

#include <cerrno>
#include <cstdio>

#include <slist/slist.h>

#include "slist_command/fields.h"
#include "tool_support/exit_status.h"
#include "tool_support/list_messages.h"
#include "tool_support/standard_output.h"

namespace slist_cli {

namespace {

// Whether the turn's load found no list, for the save to say it made one.
bool g_no_list = false;

}  // namespace

bool begin_turn(const char* list, turn_kind kind, int wait_ms) {
  const int shared = kind == turn_kind::changing ? SLIST_HOLD_EXCLUSIVE : SLIST_HOLD_SHARED;
  int result = slist_hold(list, shared, wait_ms);
  if (result != SLIST_OK) {
    say_hold_failed("slist", list, wait_ms);
  } else {
    result = slist_load(list);
    if (result != SLIST_OK) say_load_failed("slist", list, result);
  }
  if (result != SLIST_OK) {
    slist_release();
    std::fprintf(stderr, "slist: error %d loading %s.\n", result, escaped(list).c_str());
    return false;
  }
  g_no_list = no_list_was_found();
  if (g_no_list && kind != turn_kind::changing) {
    say_no_list("slist", list,
                kind == turn_kind::showing ? missing_list::shown : missing_list::read);
  }
  return true;
}

bool save_and_end_turn(const char* list) {
  const int result = slist_save(list);
  if (result != SLIST_OK) say_save_failed("slist", list, g_no_list);
  slist_release();
  if (result == SLIST_OK) {
    if (g_no_list) say_no_list("slist", list, missing_list::made);
    return true;
  }
  std::fprintf(stderr, "slist: error %d saving %s.\n", result, escaped(list).c_str());
  return false;
}

void end_turn() { slist_release(); }

int output_status(int done_status) {
  return output_delivered("slist") ? done_status : kExitReportLost;
}

}  // namespace slist_cli
