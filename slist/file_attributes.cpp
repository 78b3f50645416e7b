// Copying owner, group, extended attributes, inode flags and mode to a
// replacement.
#include "slist/file_attributes.h"

#include <linux/fs.h>
#include <linux/limits.h>

#include <cerrno>
#include <cstring>

#include "slist/sys.h"

namespace slist_detail {

namespace {

// The largest lists of names and the largest value the kernel allows, so
// that no attribute is ever too big to copy. Static: no save allocates.
char g_names[XATTR_LIST_MAX];
char g_new_names[XATTR_LIST_MAX];
char g_value[XATTR_SIZE_MAX];

// The flags chattr(1) sets that say how a file is kept, which a user may set
// and a new file would otherwise lose or take from its directory. Immutable
// and append-only files are never opened for writing in the first place.
constexpr int kCopiedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                             FS_NOATIME_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_JOURNAL_DATA_FL |
                             FS_NOTAIL_FL;

bool has_name(const char* names, ssize_t length, const char* name) {
  for (const char* at = names; at < names + length; at += std::strlen(at) + 1) {
    if (std::strcmp(at, name) == 0) return true;
  }
  return false;
}

// Makes `to`'s extended attributes exactly `from`'s: what the new file took
// from its directory (a default ACL, say) and the old one lacks goes.
bool copy_extended_attributes(int from, int to) {
  ssize_t length = slist_sys.flistxattr(from, g_names, sizeof g_names);
  // A file system without extended attributes has none to lose.
  if (length < 0) return errno == ENOTSUP;
  ssize_t new_length = slist_sys.flistxattr(to, g_new_names, sizeof g_new_names);
  if (new_length < 0) return false;
  for (const char* name = g_new_names; name < g_new_names + new_length;
       name += std::strlen(name) + 1) {
    if (!has_name(g_names, length, name) && slist_sys.fremovexattr(to, name) != 0) return false;
  }
  for (const char* name = g_names; name < g_names + length; name += std::strlen(name) + 1) {
    ssize_t size = slist_sys.fgetxattr(from, name, g_value, sizeof g_value);
    if (size < 0 || slist_sys.fsetxattr(to, name, g_value, static_cast<size_t>(size), 0) != 0) {
      return false;
    }
  }
  return true;
}

// How a file system that keeps no such flags says so.
bool no_flags(int error) { return error == ENOTTY || error == ENOTSUP || error == EINVAL; }

// Gives `to` the kept flags of `from`, before anything is written to it
// (no-copy-on-write, for one, applies only to an empty file).
bool copy_flags(int from, int to) {
  int old_flags = 0;
  if (slist_sys.get_flags(from, &old_flags) != 0) return no_flags(errno);
  int new_flags = 0;
  if (slist_sys.get_flags(to, &new_flags) != 0) return false;
  const int wanted = (new_flags & ~kCopiedFlags) | (old_flags & kCopiedFlags);
  return wanted == new_flags || slist_sys.set_flags(to, wanted) == 0;
}

}  // namespace

bool copy_attributes(int from, const struct stat& from_st, int to) {
  // In this order: a change of owner may clear the set-ID bits and file
  // capabilities, and an ACL sets group permission bits that the mode must
  // then restate exactly.
  return slist_sys.fchown(to, from_st.st_uid, from_st.st_gid) == 0 &&
         copy_extended_attributes(from, to) && copy_flags(from, to) &&
         slist_sys.fchmod(to, from_st.st_mode & 07777) == 0;
}

}  // namespace slist_detail
