// A batch's script: changes to the list, one a line, in the words of
// slist's own command line (alloc KEY, set INDEX [--key=K] [--flags=F]
// [--stamp=S], clear INDEX), and verify lines that hold the batch to the
// list as the script's writer last saw it (verify INDEX KEY FLAGS STAMP,
// verify INDEX free: what `show --verify` prints). Empty lines, and lines
// whose first word starts with '#', say nothing. Every line is read and
// checked here, before the list is even held, so that a script with any
// fault changes nothing.
#ifndef SLIST_COMMAND_BATCH_SCRIPT_H_
#define SLIST_COMMAND_BATCH_SCRIPT_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include <slist/slist.h>

#include "slist_command/command_line.h"
#include "slist_command/text_input.h"

namespace slist_cli {

// A verify line: entry `index` as the script's view of the list had it.
struct entry_check {
  int index = 0;
  bool free = false;    // key 0, whatever its flags and stamp
  slist_entry entry{};  // otherwise all three fields, exactly
};

enum class step_kind { change, verify };

struct batch_step {
  size_t line = 0;  // where the script gave it, 1 for the first
  step_kind what = step_kind::change;
  command_line change;  // alloc, set or clear, as the command line gives them
  entry_check check;    // verify
};

struct batch_script {
  std::vector<batch_step> steps;  // in the script's order
  std::vector<text_fault> faults;
};

// Reads `text` into `script`: true when every line was read without a
// fault. A verify's FLAGS is the whole word, bits 16 to 31 too: it is
// checked against the list as loaded, and a list that no save wrote may
// hold them.
bool read_batch_script(std::string_view text, batch_script& script);

}  // namespace slist_cli

#endif  // SLIST_COMMAND_BATCH_SCRIPT_H_
