// The names under /proc of an open descriptor: /proc/self/fd/N leads to the
// file it refers to, whatever has become of the name it was opened by, and
// /proc/self/fdinfo/N tells, among other things, the locks held through it.
#ifndef SLIST_FD_PATH_H_
#define SLIST_FD_PATH_H_

#include <cstring>

namespace slist_detail {

struct fd_path {
  char text[32];
};

inline constexpr char kFdDirectory[] = "/proc/self/fd/";
inline constexpr char kFdInfoDirectory[] = "/proc/self/fdinfo/";

inline fd_path fd_path_of(int fd, const char* directory = kFdDirectory) {
  fd_path p{};
  std::memcpy(p.text, directory, std::strlen(directory) + 1);
  char digits[12];
  int n = 0;
  unsigned rest = static_cast<unsigned>(fd);
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  char* at = p.text + std::strlen(p.text);
  while (n > 0) *at++ = digits[--n];
  *at = '\0';
  return p;
}

}  // namespace slist_detail

#endif  // SLIST_FD_PATH_H_
