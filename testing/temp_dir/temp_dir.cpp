/*
 * Makes and deletes temporary folders and switches the working directory for a scope. A failed
 * set-up leaves path_ empty or ok_ false, and the destructors then do nothing. TempDir's clean-up
 * is RemoveTree, which works depth first.
 */
#include "testing/temp_dir/temp_dir.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace testing_temp {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (ok()) RemoveTree(path_);
}

ScopedWorkingDir::ScopedWorkingDir(const std::string& dir) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return;
  previous_ = cwd;
  ok_ = chdir(dir.c_str()) == 0;
}

ScopedWorkingDir::~ScopedWorkingDir() {
  if (ok_ && chdir(previous_.c_str()) != 0) abort();  // later tests would run in a removed folder
}

bool RemoveTree(const std::string& path) {
  struct stat st;
  // lstat describes a link itself, so a link to a folder goes to unlink below and its target is
  // left alone.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  // Entering and emptying the folder needs all three rights.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), st.st_mode | S_IRWXU);
  // Names are collected and the folder closed first, so nothing is deleted during the listing and
  // no folder stays open across the recursion.
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  bool ok = true;
  // The recursive call stands left of && so that the remaining entries are still removed after one
  // fails.
  for (const std::string& name : names) ok = RemoveTree(path + "/" + name) && ok;
  return rmdir(path.c_str()) == 0 && ok;
}

std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  closedir(d);
  return names;
}

}  // namespace testing_temp
