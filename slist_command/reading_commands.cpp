// show, find, oldest and check: they look, and never save.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <slist/slist.h>

#include "scan/remove_duplicates.h"
#include "scan/report.h"
#include "slist_command/commands.h"
#include "slist_command/entry_text.h"
#include "slist_command/list_turn.h"
#include "tool_support/exit_status.h"
#include "tool_support/standard_output.h"

namespace slist_cli {

namespace {

// Prints an index found, or nothing: status 1 for none.
int print_index(int index) {
  if (index == SLIST_NONE) return output_status(kExitAnswerNo);
  std::printf("%d\n", index);
  return output_status();
}

bool load_to_read(const command_line& line, turn_kind kind = turn_kind::reading) {
  if (!begin_turn(line.list, kind, line.wait_ms)) return false;
  end_turn();
  return true;
}

report g_report;

}  // namespace

int show(const command_line& line) {
  if (!load_to_read(line, turn_kind::showing)) return kExitTrouble;
  // Made whole, then written at once: a list's text is some 60 KB.
  const list_form form = line.json     ? list_form::json
                         : line.verify ? list_form::verify
                                       : list_form::lines;
  const std::string out = list_text(line.all, form);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return output_status();
}

int find(const command_line& line) {
  if (!load_to_read(line)) return kExitTrouble;
  return print_index(slist_find(line.key));
}

int oldest(const command_line& line) {
  if (!load_to_read(line)) return kExitTrouble;
  return print_index(slist_oldest());
}

int check(const command_line& line) {
  if (!load_to_read(line)) return kExitTrouble;
  // The scan clears the repeated entries in memory only: nothing is saved.
  report_start(g_report, STDOUT_FILENO);
  const int found = remove_duplicates(g_report);
  report_flush(g_report);
  const bool delivered = output_delivered("slist", g_report.lost ? g_report.error : 0);
  if (!delivered) return kExitReportLost;
  return found == 0 ? kExitDone : kExitAnswerNo;
}

}  // namespace slist_cli
