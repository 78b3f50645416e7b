// Identities of files, and the test that one is unchanged.
#include "slist/file_identity.h"

namespace slist_detail {

file_identity identity_of(const struct stat& st) {
  return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool is_unchanged(const file_identity& id, const struct stat& st) {
  if (!id.exists || st.st_dev != id.device || st.st_ino != id.inode) return false;
  if (!id.regular) return true;
  return st.st_size == id.size && st.st_mtim.tv_sec == id.modified.tv_sec &&
         st.st_mtim.tv_nsec == id.modified.tv_nsec;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace slist_detail
