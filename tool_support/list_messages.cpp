#include "tool_support/list_messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <slist/slist.h>

#include "tool_support/shown_text.h"

namespace {

// A line of standard error, made whole before it is written in one call:
// standard error is unbuffered, and a line written in pieces could be cut
// by another process's line. Put together by hand, as the one message of a
// run that goes well (a list made) should cost next to nothing; and as a
// plain record, which needs none of the C++ runtime's unwinding.
struct line_out {
  char text[kShownSize + 1024];
  size_t length;
};

void add(line_out& line, const char* text) {
  const size_t length = std::strlen(text);
  const size_t room = sizeof line.text - 1 - line.length;  // one is kept for the newline
  const size_t taken = length < room ? length : room;
  std::memcpy(line.text + line.length, text, taken);
  line.length += taken;
}

// "PROGRAM: NAME: REASON MORE".
void say(const char* program, const char* list, const char* reason, const char* more = "") {
  line_out line;
  line.length = 0;
  add(line, program);
  add(line, ": ");
  line.length += append_shown(line.text + line.length, kShownSize, list);
  for (const char* part : {": ", reason, more}) add(line, part);
  line.text[line.length++] = '\n';
  // Straight to the descriptor: standard error has no buffer, and its
  // stdio path would cost a run that says only this line several hundred
  // instructions.
  for (size_t done = 0; done < line.length;) {
    const ssize_t n = write(STDERR_FILENO, line.text + done, line.length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nowhere left to say it
    done += static_cast<size_t>(n);
  }
}

// "at once", "after 1 second", "after 2.5 seconds": no trailing zeros.
struct wait_text {
  char text[64];
};
wait_text wait_given_up(int wait_ms) {
  wait_text said{"at once"};
  if (wait_ms == 0) return said;
  const int ms = wait_ms % 1000;
  const int digits = ms == 0 ? 0 : ms % 100 == 0 ? 1 : ms % 10 == 0 ? 2 : 3;
  const int shown_ms = digits == 1 ? ms / 100 : digits == 2 ? ms / 10 : ms;
  char fraction[8] = "";
  if (digits > 0) std::snprintf(fraction, sizeof fraction, ".%0*d", digits, shown_ms);
  std::snprintf(said.text, sizeof said.text, "after %d%s second%s", wait_ms / 1000, fraction,
                wait_ms == 1000 ? "" : "s");
  return said;
}

// Where another program's list went that a save took out of the list's
// place and could not put back.
void say_kept_file(const char* program, const char* list) {
  const char* kept_file = slist_kept_file();
  if (kept_file == nullptr) return;
  char kept[kShownSize];
  const size_t length = std::strlen(kept_file);
  if (length > 4 && std::strcmp(kept_file + length - 4, ".tmp") == 0) {
    // No name of its own could be given: the next save would clear it.
    say(program, list, "another program's list is left under the temporary name ",
        shown(kept_file, kept));
    say(program, list, "move it away before the list is saved again, or that save removes it");
    return;
  }
  say(program, list,
      "another program put its own list in its place during the save; it could not be put "
      "back, and is kept beside the list as ",
      shown(kept_file, kept));
}

}  // namespace

void say_hold_failed(const char* program, const char* list, int wait_ms) {
  const int error = errno;
  switch (error) {
    case EWOULDBLOCK:
      say(program, list, "held by another process; gave up ", wait_given_up(wait_ms).text);
      return;
    case EDEADLK:
      say(program, list,
          "held shared by the command this run was started within; a run in a shared turn may "
          "only read");
      return;
    case EACCES:
      // The hold goes on without the list's own lock where only that is
      // refused; where there is no lock file at all, the list itself was.
      if (faccessat(AT_FDCWD, list, R_OK, AT_EACCESS) == 0) {
        say(program, list, "Permission denied to its lock file, beside the list");
        return;
      }
      say(program, list, std::strerror(error));
      return;
    case EINVAL:
      say(program, list, "something other than a file has its lock file's name");
      return;
    default:
      say(program, list, std::strerror(error));
  }
}

void say_load_failed(const char* program, const char* list, int result) {
  const int error = errno;
  if (result == SLIST_LOAD_SHORT && error == ENODATA) {
    const long bytes = slist_loaded_bytes();
    char reason[96];
    std::snprintf(reason, sizeof reason, "%ld byte%s, shorter than a list (%zu)", bytes,
                  bytes == 1 ? "" : "s", sizeof slist_table);
    say(program, list, reason);
    say(program, list, "'slist repair' mends it, keeping the records it holds whole");
    return;
  }
  say(program, list, std::strerror(error));
}

void say_save_failed(const char* program, const char* list, bool no_list_was_there) {
  const int error = errno;
  if (error == ESTALE && slist_save_left() == SLIST_LEFT_NEW_LIST) {
    say(program, list,
        "changed by another program during the save; the new list is in place, and theirs could "
        "not be put back");
  } else if (error == ESTALE) {
    say(program, list, "changed by another program since it was read; nothing written");
  } else if (error == ECANCELED) {
    say(program, list, "not read whole, so not replaced; nothing written");
  } else {
    const char* left = no_list_was_there ? "; there was no list here, and none was made"
                                         : "; the list is as it was";
    if (slist_save_left() == SLIST_LEFT_NEW_LIST) {
      left = "; the new list is in place, but the save did not finish";
    } else if (slist_save_left() == SLIST_LEFT_PART_WRITTEN) {
      left = "; it was being rewritten in place, and may hold part of the new list";
    }
    say(program, list, std::strerror(error), left);
  }
  say_kept_file(program, list);
}

void say_no_list(const char* program, const char* list, missing_list what) {
  const char* done = what == missing_list::shown  ? "an empty one is shown"
                     : what == missing_list::read ? "an empty one is read"
                                                  : "a new one was made";
  say(program, list, "no list here; ", done);
}

bool no_list_was_found() { return slist_loaded_bytes() == -1; }
