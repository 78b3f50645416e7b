/*
 * Undoes and checks the shared parts of a save. give_up removes the temporary file while dir_fd is
 * still open, then closes descriptors; abandon wraps it for boolean callers. Fields reset to -1
 * make a repeated close harmless.
 */
#include "slist/replacement_steps.h"

#include <cerrno>

#include "slist/sys.h"
#include "slist/whole_io.h"

namespace slist_detail {

void close_if_open(int& fd) {
  if (fd >= 0) close_keeping_errno(fd);
  fd = -1;
}

void release_file(file_replacement& r) {
  if (!r.fd_held) close_if_open(r.fd);
  r.fd = -1;
}

void drop_temp(file_replacement& r) {
  const int error = errno;
  temp_discard(r.temp, r.dir_fd);
  // Only after the discard: a pending signal delivered here may end the process.
  release_signals(r.signals);
  errno = error;
}

replacement_start give_up(file_replacement& r, replacement_start why) {
  drop_temp(r);
  close_if_open(r.dir_fd);
  release_file(r);
  if (why == replacement_start::changed) errno = ESTALE;
  return why;
}

bool abandon(file_replacement& r) {
  (void)give_up(r, replacement_start::failed);
  return false;
}

at_the_name where_name_leads(const file_replacement& r) {
  struct stat now {};
  // Flags of 0 follow symbolic links, so the target is compared with r.old.
  if (slist_sys.fstatat(AT_FDCWD, r.name, &now, 0) != 0) return at_the_name::unknown;
  return same_file(now, r.old) ? at_the_name::yes : at_the_name::elsewhere;
}

at_the_name still_at_the_name(const file_replacement& r) {
  return r.fd_held ? where_name_leads(r) : at_the_name::yes;
}

bool holds_what_was_loaded(const file_replacement& r) {
  return r.expected == nullptr || holds_contents(*r.expected, r.fd);
}

}  // namespace slist_detail
