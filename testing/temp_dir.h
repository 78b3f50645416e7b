// Scratch directories and whole-file helpers for tests.
#ifndef TESTING_TEMP_DIR_H_
#define TESTING_TEMP_DIR_H_

#include <string>
#include <vector>

// A new empty directory, removed with everything in it when this goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

// The names in directory `path`, sorted.
std::vector<std::string> names_in(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

bool running_as_root();

// The user (and group) that unprivileged runs switch to when the tests run
// as root: nobody.
inline constexpr unsigned kUnprivilegedId = 65534;

// Hands `path` to the user that unprivileged runs use, so that permission
// bits apply to those runs exactly as they read. A no-op when not root.
void give_to_unprivileged_user(const std::string& path);

#endif  // TESTING_TEMP_DIR_H_
