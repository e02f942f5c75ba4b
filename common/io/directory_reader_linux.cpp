/*
 * Wraps a POSIX directory stream: both constructors open a descriptor and hand it to adopt, which
 * turns it into the stream that next reads and the destructor closes. A failed open leaves dir_
 * null, so next then returns false at once.
 */
#include "common/io/directory_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace VKX {
namespace privt {

DirectoryReader::DirectoryReader(const char* path, bool followLink) {
  adopt(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
}

DirectoryReader::DirectoryReader(const DirectoryReader& parent, const char* name) {
  if (parent.isOpen()) adopt(openat(parent.descriptor(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

DirectoryReader::~DirectoryReader() {
  if (dir_ != nullptr) closedir(dir_);
}

void DirectoryReader::adopt(int fd) {
  if (fd < 0) return;
  dir_ = fdopendir(fd);
  // On success fdopendir takes over fd, so it is closed here only on failure.
  if (dir_ == nullptr) close(fd);
}

int DirectoryReader::descriptor() const { return dir_ != nullptr ? dirfd(dir_) : -1; }

bool DirectoryReader::next(ByteArray& name, struct stat& status) {
  if (dir_ == nullptr) return false;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir_);
    if (entry == nullptr) return false;
    const char* n = entry->d_name;
    if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
    // Looked up through the open descriptor, so renaming the folder meanwhile does no harm.
    if (fstatat(dirfd(dir_), n, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    name = ByteArray(n);
    return true;
  }
}

}  // namespace privt
}  // namespace VKX
