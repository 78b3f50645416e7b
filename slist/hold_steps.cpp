#include "slist/hold_steps.h"

#include <cerrno>

#include "slist/file_identity.h"
#include "slist/sys.h"

namespace slist_detail {

bool hold_name(const char* name) {
  given_name given = look_up_name(name);
  return keep_name(given);
}

bool st_is_held(const struct stat& st) { return same_file(st, g_state.held.status); }

void close_held() {
  if (g_state.held.locked) (void)slist_sys.close(g_state.held.fd);  // only read through
  g_state.held.locked = false;
}

void hold_nothing(const char* name, bool shared, bool absent) {
  g_state.held = held_list{};
  g_state.held.active = true;
  g_state.held.shared = shared;
  g_state.held.absent = absent;
  g_state.held.name_is_held = hold_name(name);
}

int above_standard_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = slist_sys.dup(fd);  // the lowest free one from 3 up
  int error = errno;
  (void)slist_sys.close(fd);  // nothing written through it
  errno = error;
  return moved;
}

}  // namespace slist_detail
