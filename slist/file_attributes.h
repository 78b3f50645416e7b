// What a rename would lose: the replacement of a file must look like the
// file it replaces to everyone who uses it.
#ifndef SLIST_FILE_ATTRIBUTES_H_
#define SLIST_FILE_ATTRIBUTES_H_

#include <sys/stat.h>

namespace slist_detail {

// Gives the file `to` the owner and group, the extended attributes (ACLs
// included) and the permission bits of `from`, whose status is `from_st`.
// False if any of them cannot be given: the file must then not be replaced.
bool copy_attributes(int from, const struct stat& from_st, int to);

}  // namespace slist_detail

#endif  // SLIST_FILE_ATTRIBUTES_H_
