// The save's routes through a temporary file (see file_replacement.h): the
// new contents written, synced and locked in a file of their own in the
// list's directory, which then takes the old list's place in one exchange,
// undone where what came out is not the list that was read, or takes the
// name of a list that did not exist. Until then the list is untouched.
#ifndef SLIST_TEMP_ROUTE_H_
#define SLIST_TEMP_ROUTE_H_

#include <sys/stat.h>

#include <climits>
#include <cstddef>

#include "slist/replacement_steps.h"

namespace slist_detail {

// Makes the temporary file in r.dir_fd, with `mode`, holding signals off
// while it exists; false with errno where none can be made there.
bool make_temp(file_replacement& r, mode_t mode, temp_naming naming = temp_naming::unnamed_first);

// Writes `data` to the temporary file and puts it in the list's place; the
// new list is then r.placed. Refused, with errno saying why and the
// temporary file still to be dropped, where the directory would not take
// the file's name or the rename: the save may go on in place (see
// rewrite_instead).
enum class temp_result { saved, failed, refused };
temp_result finish_in_temp(file_replacement& r, const void* data, size_t size,
                           file_identity* written, char (&kept)[NAME_MAX + 1]);

}  // namespace slist_detail

#endif  // SLIST_TEMP_ROUTE_H_
