// The save's routes that write through the list's own descriptor (see
// file_replacement.h): an existing list rewritten in place, and a new list
// created at its name and written there. Neither is crash-safe the way a
// temporary file is: a rewrite that fails part-way leaves the new bytes
// written so far followed by the old ones (r.part_written), never an empty
// file; a list created in place is as long as a whole list, all free, from
// its first instant, and is taken back if it cannot be made whole.
#ifndef SLIST_IN_PLACE_ROUTE_H_
#define SLIST_IN_PLACE_ROUTE_H_

#include <cstddef>

#include "slist/replacement_steps.h"

namespace slist_detail {

// Chooses to rewrite the file r.fd in place, once it is still at the name:
// ready, or changed (ESTALE) where the name leads elsewhere now.
replacement_start write_in_place(file_replacement& r);

// Creates the list at its name, to be written in place: with O_EXCL
// (`exclusive`) never over a file that appeared meanwhile; through a link
// that points to nothing yet without it. Ready, or what went wrong with
// nothing left behind.
replacement_start create_in_place(file_replacement& r, int exclusive);

// Writes `data` along the route chosen (in_place or created_in_place).
bool finish_in_place(file_replacement& r, const void* data, size_t size, file_identity* written);
bool finish_created(file_replacement& r, const void* data, size_t size, file_identity* written);

// After the directory would not take the temporary file's name or the
// rename (errno says why): a refusal sends the save in place, the new list
// created at its name and the old one rewritten; any other failure ends it.
bool rewrite_instead(file_replacement& r, const void* data, size_t size, file_identity* written);

}  // namespace slist_detail

#endif  // SLIST_IN_PLACE_ROUTE_H_
