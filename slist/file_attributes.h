// What a rename would lose: the replacement of a file must look like the
// file it replaces to everyone who uses it.
#ifndef SLIST_FILE_ATTRIBUTES_H_
#define SLIST_FILE_ATTRIBUTES_H_

#include <sys/stat.h>

namespace slist_detail {

// Makes the file `to` the twin of `from`, whose status is `from_st`: the
// same owner and group, exactly the same extended attributes (ACLs
// included), the flags chattr(1) sets that say how it is kept, and the same
// permission bits. False if any of it cannot be done: the file must then not
// be replaced.
bool copy_attributes(int from, const struct stat& from_st, int to);

}  // namespace slist_detail

#endif  // SLIST_FILE_ATTRIBUTES_H_
