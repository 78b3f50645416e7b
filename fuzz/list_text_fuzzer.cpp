// libFuzzer target: any bytes as the text that `slist import` reads, checking
// what must hold for every input:
// - the reader never fails but by naming a fault, at a line the text has;
// - a text it takes whole comes back as the same entries when they are
//   printed again, in the text form and in JSON.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <slist/slist.h>

#include "slist_command/entry_text.h"
#include "slist_command/list_import.h"

namespace {

using slist_cli::imported_list;

void require(bool condition) {
  if (!condition) std::abort();
}

std::string printed(const imported_list& list, bool json) {
  std::string text = json ? "[" : "";
  char line[slist_cli::kEntryTextSize];
  for (int i = 0; i < SLIST_SIZE; ++i) {
    if (json) {
      text += i == 0 ? "\n" : ",\n";
      text.append(line, slist_cli::format_entry_json(line, i, list.entries[i]));
    } else {
      text.append(line, slist_cli::format_entry_line(line, i, list.entries[i]));
    }
  }
  return json ? text + "\n]\n" : text;
}

bool same_entries(const imported_list& a, const imported_list& b) {
  for (int i = 0; i < SLIST_SIZE; ++i) {
    const slist_entry &x = a.entries[i], &y = b.entries[i];
    if (x.key != y.key || x.flags != y.flags || x.stamp != y.stamp) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = std::make_unique<imported_list>();
  const bool taken = slist_cli::read_list(text, *list);
  require(taken == list->faults.empty());
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  for (const slist_cli::text_fault& f : list->faults) {
    require(f.line <= lines);
    require(!f.reason.empty());
  }
  if (!taken) return 0;
  for (bool json : {false, true}) {
    auto again = std::make_unique<imported_list>();
    require(slist_cli::read_list(printed(*list, json), *again));
    require(same_entries(*list, *again));
  }
  return 0;
}
