#include "testing/file_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/list_image.h"
#include "testing/temp_dir.h"

file_state state_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {read_file(path), st.st_ino, st.st_mtim};
}

void expect_untouched(const file_state& before, const std::string& path) {
  const file_state now = state_of(path);
  EXPECT_TRUE(same_image(now.bytes, before.bytes));
  EXPECT_EQ(now.inode, before.inode);
  EXPECT_EQ(now.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(now.modified.tv_nsec, before.modified.tv_nsec);
}
