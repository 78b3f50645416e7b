// What the load and the save ask of the hold (see list_hold.h).
#include "slist/list_hold.h"

#include "slist/hold_steps.h"

namespace slist_detail {

namespace {

// Whether the hold is of `name`.
bool holds_name(const given_name& name) {
  const held_list& h = g_state.held;
  return h.active && h.name_is_held && name.kept;
}

}  // namespace

int held_reader(const given_name& name, const struct stat** locked_status) {
  const held_list& h = g_state.held;
  if (!holds_name(name) || !h.locked || !h.readable) return -1;
  *locked_status = h.status_known ? &h.status : nullptr;
  return h.fd;
}

bool held_absent(const given_name& name) {
  held_list& h = g_state.held;
  if (!holds_name(name) || !h.absent) return false;
  h.absent = false;
  return true;
}

void hold_sees_save() { g_state.held.absent = false; }

held_file held_writer(const given_name& name) {
  held_list& h = g_state.held;
  if (!holds_name(name) || !h.locked || !h.writable) return {-1, false};
  h.status_known = false;  // the save is about to write it
  return {h.fd, h.through_link};
}

bool hold_moves_to(int fd, const struct stat& st, const struct stat* replaced) {
  held_list& h = g_state.held;
  if (!h.active || h.shared) return false;
  // A hold of another file stays where it is; a hold of no file (the list
  // did not exist) takes the list that the save created.
  const bool moves = replaced != nullptr ? h.locked && st_is_held(*replaced) : !h.locked;
  if (!moves) return false;
  close_held();
  fd = above_standard_streams(fd);
  if (fd < 0) return true;  // the save is done; the hold of it is lost, and it holds nothing
  h.fd = fd;
  h.locked = true;
  h.readable = true;  // a temporary file is opened for both
  h.writable = true;
  // The name leads as it did (a link stays, and now leads here), to the
  // file as the save left it.
  h.status_known = true;
  h.status = st;
  return true;
}

}  // namespace slist_detail
