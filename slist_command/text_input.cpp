#include "slist_command/text_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "slist_command/fields.h"

namespace slist_cli {

namespace {

// Far more than any list's text (1000 lines of some 60 bytes, or their
// JSON) or script (a verify line and a change for every entry): anything
// longer is not one, and is not read to its end.
constexpr size_t kLongestText = 1 << 20;

}  // namespace

bool read_text(const char* name, const char* what, std::string* text, std::string* reason) {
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
    *reason =
        std::string("longer than any ") + what + " (" + std::to_string(kLongestText) + " bytes)";
    return false;
  }
  return true;
}

void say_faults(const char* text_name, const std::vector<text_fault>& faults) {
  // Enough to show what is wrong without burying it.
  constexpr size_t kShown = 20;
  const std::string name_shown = escaped(text_name);
  const char* name = name_shown.c_str();
  for (size_t i = 0; i < faults.size() && i < kShown; ++i) {
    const text_fault& f = faults[i];
    if (f.line == 0) {
      std::fprintf(stderr, "slist: %s: %s\n", name, f.reason.c_str());
    } else {
      std::fprintf(stderr, "slist: %s:%zu: %s\n", name, f.line, f.reason.c_str());
    }
  }
  if (faults.size() > kShown) {
    std::fprintf(stderr, "slist: %s: %zu more faults\n", name, faults.size() - kShown);
  }
  std::fprintf(stderr, "slist: nothing was written to the list\n");
}

std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  return text;
}

}  // namespace slist_cli
