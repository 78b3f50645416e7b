/*
 * Reads a whole list back from text and gathers the faults found on the way, each with its line.
 * read_list empties the result, chooses the JSON or the text reader by the first character that is
 * not white space, and looks for missing entries last. Both readers deliver through note_entry and
 * note_fault, so an index given twice is caught in one place. The shared state is the imported
 * list: line_of tells which indices have arrived, and an empty fault list means success.
 */
#include "slist_command/list_import.h"

#include <cstdint>
#include <cstring>

#include "slist_command/entry_text.h"
#include "slist_command/fields.h"

namespace slist_cli {

void note_fault(imported_list& list, size_t line, std::string reason) {
  list.faults.push_back({line, std::move(reason)});
}

// The index must already be within the table, as nothing here checks it. The first entry given for
// an index stays, and a later one only adds a fault. Lines count from 1, so that 0 can mean not
// given yet.
void note_entry(imported_list& list, size_t line, int index, const slist_entry& entry) {
  if (list.line_of[index] != 0) {
    note_fault(list, line,
               "index " + std::to_string(index) + " again (first at line " +
                   std::to_string(list.line_of[index]) + ")");
    return;
  }
  list.line_of[index] = line;
  list.entries[index] = entry;
}

namespace {

// Every index must have been given: one fault names the missing ones, the
// first few of them.
void note_missing(imported_list& list) {
  constexpr int kNamed = 5;
  int missing = 0;
  std::string named;
  for (int i = 0; i < SLIST_SIZE; ++i) {
    if (list.line_of[i] != 0) continue;
    // Past the fifth, indices are counted but not named: an empty text gives "0, 1, 2, 3, 4 and
    // 995 more".
    if (++missing > kNamed) continue;
    if (missing > 1) named += ", ";
    named += std::to_string(i);
  }
  if (missing == 0) return;
  if (missing > kNamed) named += " and " + std::to_string(missing - kNamed) + " more";
  note_fault(list, 0,
             "no entry for " + std::string(missing == 1 ? "index " : "indices ") + named +
                 ": the text must give all " + std::to_string(SLIST_SIZE) + " entries");
}

// Carriage return counts as a blank, so lines ending in CR LF leave nothing on their last field.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line's fields, split at runs of blanks: up to kMostFields of them,
// and how many there were in all.
constexpr size_t kMostFields = 5;
// The fields are views into the line and hold only as long as its text does.
struct line_fields {
  std::string_view field[kMostFields];
  size_t count = 0;
};

line_fields split_fields(std::string_view line) {
  line_fields fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    if (at == start) continue;
    // The count goes on after the array is full, so a line of six fields is reported as six while
    // nothing is written past the fifth.
    if (fields.count < kMostFields) fields.field[fields.count] = line.substr(start, at - start);
    ++fields.count;
  }
  return fields;
}

void read_line(imported_list& list, size_t number, std::string_view line) {
  const line_fields words = split_fields(line);
  // An empty line, or a comment, says nothing.
  if (words.count == 0 || words.field[0][0] == '#') return;
  if (words.count != 4 && words.count != 5) {
    note_fault(list, number,
               "expected INDEX KEY FLAGS STAMP [DATE], found " + std::to_string(words.count) +
                   " field" + (words.count == 1 ? "" : "s"));
    return;
  }
  constexpr field kOrder[] = {field::index, field::key, field::flags, field::stamp};
  int64_t values[4] = {};
  for (int i = 0; i < 4; ++i) {
    std::string reason;
    // The first bad field ends the line, so a line gives at most one fault.
    if (!read_field(kOrder[i], words.field[i], &values[i], &reason)) {
      note_fault(list, number, reason);
      return;
    }
  }
  // The casts lose nothing, because read_field has held each value to its field's range.
  const slist_entry entry{static_cast<uint32_t>(values[1]), static_cast<uint32_t>(values[2]),
                          static_cast<int32_t>(values[3])};
  std::string reason;
  if (words.count == 5 && !date_is_stamps(words.field[4], entry.stamp, &reason)) {
    note_fault(list, number, reason);
    return;
  }
  note_entry(list, number, static_cast<int>(values[0]), entry);
}

}  // namespace

bool read_list_text(std::string_view text, imported_list& list) {
  for_each_line(text, [&](size_t number, std::string_view line) { read_line(list, number, line); });
  return list.faults.empty();
}

bool date_is_stamps(std::string_view date, int32_t stamp, std::string* reason) {
  char shown[32];
  const size_t length = format_stamp_date(shown, stamp);
  if (date == std::string_view(shown, length)) return true;
  *reason = "date " + in_quotes(date) + " is not stamp " + std::to_string(stamp) + "'s (" +
            std::string(shown, length) + ")";
  return false;
}

// The same list can be read into again and again: entries, lines and faults of an earlier text are
// cleared first.
bool read_list(std::string_view text, imported_list& list, entries_given given) {
  std::memset(list.entries, 0, sizeof list.entries);
  std::memset(list.line_of, 0, sizeof list.line_of);
  list.faults.clear();
  if (text.find('\0') != std::string_view::npos) {
    note_fault(list, 0, "holds a NUL byte: not a list's text");
    return false;
  }
  // This must come before the search for the first character, or a mark before '[' would send JSON
  // to the text reader.
  text = without_byte_order_mark(text);
  const size_t first = text.find_first_not_of(" \t\r\n");
  const bool json = first != std::string_view::npos && (text[first] == '[' || text[first] == '{');
  if (json) {
    read_list_json(text, list);
  } else {
    read_list_text(text, list);
  }
  // Looked for only when nothing else is wrong: a line refused for a bad key never records its
  // index, which would then be reported a second time as missing.
  if (list.faults.empty() && given == entries_given::all) note_missing(list);
  return list.faults.empty();
}

}  // namespace slist_cli
