// Copying owner, group, extended attributes and mode to a replacement.
#include "slist/file_attributes.h"

#include <linux/limits.h>

#include <cerrno>
#include <cstring>

#include "slist/sys.h"

namespace slist_detail {

namespace {

// The largest list of names and the largest value the kernel allows, so
// that no attribute is ever too big to copy. Static: no save allocates.
char g_names[XATTR_LIST_MAX];
char g_value[XATTR_SIZE_MAX];

bool copy_extended_attributes(int from, int to) {
  ssize_t length = slist_sys.flistxattr(from, g_names, sizeof g_names);
  // A file system without extended attributes has none to lose.
  if (length < 0) return errno == ENOTSUP;
  for (const char* name = g_names; name < g_names + length; name += std::strlen(name) + 1) {
    ssize_t size = slist_sys.fgetxattr(from, name, g_value, sizeof g_value);
    if (size < 0 || slist_sys.fsetxattr(to, name, g_value, static_cast<size_t>(size), 0) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool copy_attributes(int from, const struct stat& from_st, int to) {
  // In this order: a change of owner may clear the set-ID bits and file
  // capabilities, and an ACL sets group permission bits that the mode must
  // then restate exactly.
  return slist_sys.fchown(to, from_st.st_uid, from_st.st_gid) == 0 &&
         copy_extended_attributes(from, to) && slist_sys.fchmod(to, from_st.st_mode & 07777) == 0;
}

}  // namespace slist_detail
