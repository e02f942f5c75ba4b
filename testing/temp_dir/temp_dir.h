// A private folder for one test: made under /tmp on construction
// ("/tmp/<prefix>XXXXXX", mode 0700) and removed with everything in it on
// destruction, folders a test left read-only included. And a working
// directory for the length of a scope, for code that writes beside it.
// Test-only; one thread at a time.
#ifndef TESTING_TEMP_DIR_TEMP_DIR_H_
#define TESTING_TEMP_DIR_TEMP_DIR_H_

#include <string>
#include <vector>

namespace testing_temp {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kzp_test_");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // False when the folder could not be made (path() is then empty).
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // path() + "/" + `relative`.
  std::string Join(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Makes `dir` the working directory until destruction, which goes back to
// the one before.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::string& dir);
  ~ScopedWorkingDir();
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

  // False when the change failed (the working directory is then unchanged).
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

// Removes `path` and, for a folder, everything below it (links are removed,
// not followed); read-only folders are made writable first. True when
// nothing is left.
bool RemoveTree(const std::string& path);

// The names in folder `dir` that start with `prefix`, in the folder's order;
// none when it cannot be read.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix);

}  // namespace testing_temp

#endif  // TESTING_TEMP_DIR_TEMP_DIR_H_
