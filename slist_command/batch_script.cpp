#include "slist_command/batch_script.h"

#include <cstdint>
#include <string>
#include <utility>

#include "slist_command/fields.h"

namespace slist_cli {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line's words, split at runs of blanks, as a shell would split a
// command line without quotes.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    if (at > start) words.emplace_back(line.substr(start, at - start));
  }
  return words;
}

constexpr char kVerifyForms[] = "verify needs INDEX free or INDEX KEY FLAGS STAMP";

// verify INDEX free, or verify INDEX KEY FLAGS STAMP.
bool read_check(const std::vector<std::string>& words, entry_check* check, std::string* reason) {
  const size_t operands = words.size() - 1;
  if (operands != 2 && operands != 4) {
    *reason = std::string(kVerifyForms) + ", found " + std::to_string(operands) + " operand" +
              (operands == 1 ? "" : "s");
    return false;
  }
  int64_t index = 0;
  if (!read_field(field::index, words[1], &index, reason)) return false;
  check->index = static_cast<int>(index);
  if (operands == 2) {
    check->free = words[2] == "free";
    if (!check->free) *reason = std::string(kVerifyForms) + ", found " + in_quotes(words[2]);
    return check->free;
  }
  constexpr field kOrder[] = {field::key, field::flags, field::stamp};
  int64_t values[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    if (!read_field(kOrder[i], words[i + 2], &values[i], reason)) return false;
  }
  check->entry = {static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1]),
                  static_cast<int32_t>(values[2])};
  return true;
}

void read_line(batch_script& script, size_t number, std::string_view line) {
  std::vector<std::string> words = split_words(line);
  // An empty line, or a comment, says nothing.
  if (words.empty() || words[0][0] == '#') return;
  batch_step step;
  step.line = number;
  std::string reason;
  bool read = false;
  if (words[0] == "verify") {
    step.what = step_kind::verify;
    read = read_check(words, &step.check, &reason);
  } else {
    read = parse_change(std::move(words), &step.change, &reason);
  }
  if (read) {
    script.steps.push_back(step);
  } else {
    script.faults.push_back({number, std::move(reason)});
  }
}

}  // namespace

bool read_batch_script(std::string_view text, batch_script& script) {
  script.steps.clear();
  script.faults.clear();
  // A word of a line is handed on as a C string, which a NUL would cut.
  if (text.find('\0') != std::string_view::npos) {
    script.faults.push_back({0, "holds a NUL byte: not a script"});
    return false;
  }
  for_each_line(without_byte_order_mark(text),
                [&](size_t number, std::string_view line) { read_line(script, number, line); });
  return script.faults.empty();
}

}  // namespace slist_cli
