/*
 * Makes a uniquely named scratch directory on construction and deletes the whole tree on
 * destruction, with free helpers to list, read, write and re-own files. Failed reads, writes and
 * ownership changes are recorded as test failures and the caller carries on, while errors during
 * removal are dropped. names_in instead throws when the directory cannot be opened.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dedup-test-XXXXXX";
  // mkdtemp replaces the X's inside pattern itself, so path_ must be copied from it afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; open them up so that
  // removal works for a non-root user too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator descends on increment, after this body, so a directory is opened up before it
    // is entered. is_directory follows links; the symlink test keeps the change from reaching a
    // directory outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::names() const { return names_in(path_); }

std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so that a late write error still shows in good().
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

bool running_as_root() { return geteuid() == 0; }

void give_to_unprivileged_user(const std::string& path) {
  if (running_as_root()) {
    EXPECT_EQ(lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId), 0) << path;
  }
}
