// The one instance of the module's state besides the table.
#include "slist/list_state.h"

#include <cstring>

namespace slist_detail {

// All zero: nothing loaded, nothing held. Page-aligned, so that the fields
// and a short name lie on one page rather than across two.
alignas(4096) list_state g_state;

given_name look_up_name(const char* name) {
  return {name, g_state.name[0] != '\0' && std::strcmp(g_state.name, name) == 0};
}

bool keep_name(given_name& name) {
  if (name.kept) return true;
  g_state.loaded.known = false;
  g_state.held.name_is_held = false;
  size_t length = std::strlen(name.text);
  if (length >= sizeof g_state.name) {
    g_state.name[0] = '\0';
    return false;
  }
  std::memcpy(g_state.name, name.text, length + 1);
  name.kept = true;
  return true;
}

void remember_load(given_name& name, const file_identity& file) {
  g_state.loaded.known = keep_name(name);
  g_state.loaded.failed = false;
  g_state.loaded.damaged = false;
  g_state.loaded.file = file;
}

void remember_failed_load(given_name& name) {
  g_state.loaded.known = keep_name(name);
  g_state.loaded.failed = true;
  g_state.loaded.damaged = false;
}

}  // namespace slist_detail
