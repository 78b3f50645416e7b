// A list file as a test checks that nothing wrote it: its bytes, which file
// it is, and when it was last written.
#ifndef TESTING_FILE_STATE_H_
#define TESTING_FILE_STATE_H_

#include <sys/types.h>

#include <ctime>
#include <string>

struct file_state {
  std::string bytes;
  ino_t inode = 0;
  timespec modified{};
};

file_state state_of(const std::string& path);

// Not written at all: not even saved as it was, which would give the list
// a new inode or a new modification time.
void expect_untouched(const file_state& before, const std::string& path);

#endif  // TESTING_FILE_STATE_H_
