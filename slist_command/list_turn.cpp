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

// Holds the list and loads it: the load's result, or the hold's where it
// failed, which is said (*held false).
int hold_and_load(const char* list, int shared, int wait_ms, bool* held) {
  const int result = slist_hold(list, shared, wait_ms);
  *held = result == SLIST_OK;
  if (*held) return slist_load(list);
  say_hold_failed("slist", list, wait_ms);
  return result;
}

// Lets go of a list that could not be held or loaded, and gives the line
// after the reason.
void end_failed_turn(const char* list, int result) {
  slist_release();
  std::fprintf(stderr, "slist: error %d loading %s.\n", result, escaped(list).c_str());
}

}  // namespace

bool begin_turn(const char* list, turn_kind kind, int wait_ms) {
  const int shared = kind == turn_kind::changing ? SLIST_HOLD_EXCLUSIVE : SLIST_HOLD_SHARED;
  bool held = false;
  const int result = hold_and_load(list, shared, wait_ms, &held);
  if (result != SLIST_OK) {
    if (held) say_load_failed("slist", list, result);
    end_failed_turn(list, result);
    return false;
  }
  g_no_list = no_list_was_found();
  if (g_no_list && kind != turn_kind::changing) {
    say_no_list("slist", list,
                kind == turn_kind::showing ? missing_list::shown : missing_list::read);
  }
  return true;
}

damage begin_repair_turn(const char* list, int shared, int wait_ms) {
  bool held = false;
  const int result = hold_and_load(list, shared, wait_ms, &held);
  if (held && result == SLIST_LOAD_SHORT && errno == ENODATA) return damage::damaged;
  if (result == SLIST_OK) {
    slist_release();
    return damage::none;
  }
  if (held) say_load_failed("slist", list, result);
  end_failed_turn(list, result);
  return damage::trouble;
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
