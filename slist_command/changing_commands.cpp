// alloc, set, clear and import: each changes the list and saves it, in one
// turn.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <slist/slist.h>

#include "slist_command/commands.h"
#include "slist_command/list_import.h"
#include "slist_command/list_turn.h"
#include "tool_support/exit_status.h"

namespace slist_cli {

namespace {

// Far more than any list's text (1000 lines of some 60 bytes, or their
// JSON): anything longer is not one, and is not read to its end.
constexpr size_t kLongestText = 1 << 20;

// The whole of the text file `name` ("-": standard input). False, with the
// reason, when it cannot be read or is too long.
bool read_text(const char* name, std::string* text, std::string* reason) {
  const bool standard_input = std::strcmp(name, "-") == 0;
  const int fd = standard_input ? STDIN_FILENO : open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  text->clear();
  char buffer[16384];
  bool too_long = false;
  int error = 0;
  while (!too_long) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    text->append(buffer, static_cast<size_t>(got));
    too_long = text->size() > kLongestText;
  }
  if (!standard_input) (void)close(fd);
  if (error != 0) {
    *reason = std::strerror(error);
    return false;
  }
  if (too_long) {
    *reason = "longer than any list's text (" + std::to_string(kLongestText) + " bytes)";
    return false;
  }
  return true;
}

void say_faults(const char* name, const imported_list& list) {
  // Enough to show what is wrong without burying it.
  constexpr size_t kShown = 20;
  for (size_t i = 0; i < list.faults.size() && i < kShown; ++i) {
    const import_fault& f = list.faults[i];
    if (f.line == 0) {
      std::fprintf(stderr, "slist: %s: %s\n", name, f.reason.c_str());
    } else {
      std::fprintf(stderr, "slist: %s:%zu: %s\n", name, f.line, f.reason.c_str());
    }
  }
  if (list.faults.size() > kShown) {
    std::fprintf(stderr, "slist: %s: %zu more faults\n", name, list.faults.size() - kShown);
  }
  std::fprintf(stderr, "slist: nothing was written to the list\n");
}

}  // namespace

int alloc(const command_line& line) {
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitListUnchanged;
  const int index = slist_alloc();
  slist_set_key(index, line.key);
  if (!save_and_end_turn(line.list)) return kExitListUnchanged;
  std::printf("%d\n", index);
  return output_status();
}

int set(const command_line& line) {
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitListUnchanged;
  if (line.has_key) slist_set_key(line.index, line.key);
  if (line.has_flags) {
    slist_clear_flags(line.index, 0xFFFFFFFFu);
    slist_set_flags(line.index, line.flags);
  }
  if (line.has_stamp) slist_set_stamp(line.index, line.stamp);
  if (!save_and_end_turn(line.list)) return kExitListUnchanged;
  return output_status();
}

int clear(const command_line& line) {
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitListUnchanged;
  slist_set_key(line.index, 0);
  if (!save_and_end_turn(line.list)) return kExitListUnchanged;
  return output_status();
}

int import_text(const command_line& line) {
  // The text is read and checked whole before the list is even held.
  std::string text;
  std::string reason;
  if (!read_text(line.text, &text, &reason)) {
    std::fprintf(stderr, "slist: %s: %s\n", line.text, reason.c_str());
    std::fprintf(stderr, "slist: nothing was written to the list\n");
    return kExitListUnchanged;
  }
  auto list = std::make_unique<imported_list>();
  if (!read_list(text, *list)) {
    say_faults(line.text, *list);
    return kExitListUnchanged;
  }
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return kExitListUnchanged;
  std::memcpy(slist_table, list->entries, sizeof slist_table);
  if (!save_and_end_turn(line.list)) return kExitListUnchanged;
  return output_status();
}

}  // namespace slist_cli
