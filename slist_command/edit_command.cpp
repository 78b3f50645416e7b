// edit: the list's text, as `show --all` prints it, in the user's editor,
// and the edited text saved as the list, as crontab -e and visudo do.
//
// The list is read in a shared turn and let go while the editor runs,
// which may be for hours. The save then takes the list's turn and goes on
// only while the list holds exactly what was shown; otherwise, as when the
// save fails or the user gives up on a faulty text, the edited text is kept
// and its name printed, so that no edit is lost.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <slist/slist.h>

#include "slist_command/child_process.h"
#include "slist_command/commands.h"
#include "slist_command/entry_text.h"
#include "slist_command/fields.h"
#include "slist_command/list_import.h"
#include "slist_command/list_turn.h"
#include "slist_command/terminal_answer.h"
#include "slist_command/text_input.h"
#include "tool_support/exit_status.h"

namespace slist_cli {

namespace {

// The text's own file, private to the user: in $TMPDIR, else /tmp.
bool make_text_file(const std::string& text, std::string* path) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
  *path = dir + "/slist-XXXXXX.txt";
  const int fd = mkstemps(path->data(), 4);
  if (fd < 0) {
    std::fprintf(stderr, "slist: %s: no file for the list's text can be made there: %s\n",
                 escaped(dir).c_str(), std::strerror(errno));
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  const int error = done < text.size() ? errno : 0;
  if (close(fd) != 0 || error != 0) {
    std::fprintf(stderr, "slist: %s: %s\n", escaped(*path).c_str(),
                 std::strerror(error != 0 ? error : errno));
    (void)unlink(path->c_str());
    return false;
  }
  return true;
}

// Runs $VISUAL, else $EDITOR (as the shell reads it, so that "emacs -nw"
// works), else sensible-editor, else vi, on `path`. True once it ended
// well; else says why.
bool run_editor(const std::string& path) {
  const char* editor = std::getenv("VISUAL");
  if (editor == nullptr || editor[0] == '\0') editor = std::getenv("EDITOR");
  std::string name = editor != nullptr && editor[0] != '\0' ? editor : "sensible-editor";
  std::string file = path;
  std::string shell = "sh";
  std::string dash_c = "-c";
  // exec: the editor, not a shell waiting for it, has the terminal's
  // interrupt, as an editor that handles it expects.
  std::string script = "exec " + name + " \"$@\"";
  int status = 0;
  int error = 0;
  if (editor != nullptr && editor[0] != '\0') {
    char* const command[] = {shell.data(), dash_c.data(), script.data(),
                             name.data(),  file.data(),   nullptr};
    error = run_command(command, &status);
  } else {
    char* const command[] = {name.data(), file.data(), nullptr};
    error = run_command(command, &status);
    if (error == ENOENT) {
      name = "vi";
      char* const fallback[] = {name.data(), file.data(), nullptr};
      error = run_command(fallback, &status);
    }
  }
  if (error != 0) {
    std::fprintf(stderr, "slist: %s: %s\n", escaped(name).c_str(), std::strerror(error));
    return false;
  }
  if (status == 0) return true;
  std::fprintf(stderr, "slist: the editor (%s) ended with status %d\n", escaped(name).c_str(),
               status);
  return false;
}

// Where an editor removed the text, there is none to keep.
void say_text_kept(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return;
  std::fprintf(stderr, "slist: the edited text is kept in %s\n", escaped(path).c_str());
}

// The list as it was shown: the table, and how much of a file the load read
// (-1 for no file), so that a list made meanwhile is told from none.
struct shown_list {
  slist_entry entries[SLIST_SIZE];
  long bytes;
};

bool still_as_shown(const shown_list& shown) {
  return slist_loaded_bytes() == shown.bytes &&
         std::memcmp(shown.entries, slist_table, sizeof shown.entries) == 0;
}

// Saves the edited entries, in the list's turn, while the list holds what
// was shown.
bool save_edited(const command_line& line, const shown_list& shown, const imported_list& edited,
                 const std::string& path) {
  if (!begin_turn(line.list, turn_kind::changing, line.wait_ms)) return false;
  if (!still_as_shown(shown)) {
    end_turn();
    std::fprintf(stderr,
                 "slist: %s: changed by another program since it was shown; nothing was written\n",
                 escaped(line.list).c_str());
    return false;
  }
  std::memcpy(slist_table, edited.entries, sizeof slist_table);
  if (!save_and_end_turn(line.list)) return false;
  (void)unlink(path.c_str());
  return true;
}

}  // namespace

int edit(const command_line& line) {
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "slist: edit needs a terminal, and standard input is not one ('slist show "
                 "--all' and 'slist import' change a list from a script)\n"
                 "Try 'slist --help' for more information.\n");
    return kExitUsage;
  }
  if (!begin_turn(line.list, turn_kind::reading, line.wait_ms)) return kExitTrouble;
  end_turn();
  auto shown = std::make_unique<shown_list>();
  std::memcpy(shown->entries, slist_table, sizeof shown->entries);
  shown->bytes = slist_loaded_bytes();
  const std::string text = list_text(true, list_form::lines);
  std::string path;
  if (!make_text_file(text, &path)) return kExitTrouble;

  auto edited = std::make_unique<imported_list>();
  for (;;) {
    if (!run_editor(path)) {
      std::fprintf(stderr, "slist: nothing was written\n");
      say_text_kept(path);
      return kExitTrouble;
    }
    std::string now;
    std::string reason;
    if (!read_text(path.c_str(), "list's text", &now, &reason)) {
      say_faults(path.c_str(), {{0, reason}});
      say_text_kept(path);
      return kExitTrouble;
    }
    if (now == text) {
      std::fprintf(stderr, "slist: the text was not changed; nothing was written\n");
      (void)unlink(path.c_str());
      return kExitDone;
    }
    if (read_list(now, *edited)) break;
    say_faults(path.c_str(), edited->faults);
    if (!answer_is_yes("slist: edit the text again? (y/n) ")) {
      say_text_kept(path);
      return kExitTrouble;
    }
  }
  if (!save_edited(line, *shown, *edited, path)) {
    say_text_kept(path);
    return kExitTrouble;
  }
  return kExitDone;
}

}  // namespace slist_cli
