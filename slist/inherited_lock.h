// A turn this process was handed: a lock on a file, held through a
// descriptor the process inherited across exec, as flock(1) and `slist
// hold` leave one to the command they run. A run started within its
// caller's turn works in that turn rather than wait for it, which it would
// do for ever: the caller lets go only once the run is done.
//
// Only descriptors without close-on-exec count, since those are the ones a
// program means to pass on; a lock this process took through a descriptor
// of its own is another holder like any other. Locking the file through the
// inherited descriptor would convert the caller's lock rather than test it,
// so the locks are read from /proc/self/fdinfo, which lists those held
// through each descriptor. Without /proc no turn is found.
#ifndef SLIST_INHERITED_LOCK_H_
#define SLIST_INHERITED_LOCK_H_

#include <sys/stat.h>

namespace slist_detail {

enum class inherited_lock {
  none,
  shared,     // the caller holds the file for reading
  exclusive,  // the caller holds the file for changing
};

// The strongest flock(2) lock on the file `file` that this process holds
// through an inherited descriptor.
inherited_lock find_inherited_lock(const struct stat& file);

}  // namespace slist_detail

#endif  // SLIST_INHERITED_LOCK_H_
