// The name under /proc of an open descriptor, which leads to the file it
// refers to, whatever has become of the name it was opened by.
#ifndef SLIST_FD_PATH_H_
#define SLIST_FD_PATH_H_

#include <charconv>
#include <cstring>

namespace slist_detail {

struct fd_path {
  char text[32];
};

inline fd_path fd_path_of(int fd) {
  fd_path p{"/proc/self/fd/"};
  size_t prefix = std::strlen(p.text);
  *std::to_chars(p.text + prefix, p.text + sizeof p.text - 1, fd).ptr = '\0';
  return p;
}

}  // namespace slist_detail

#endif  // SLIST_FD_PATH_H_
