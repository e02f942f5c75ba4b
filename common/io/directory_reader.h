// VKX::privt::DirectoryReader: an open folder read one entry at a time, for
// DirectoryIterator and the recursive file operations.
//
// The reader owns its folder descriptor. "." and ".." are never reported;
// every entry comes with the lstat-style status of the entry itself
// (fstatat with AT_SYMLINK_NOFOLLOW), so a symbolic link is reported as a
// link, whatever it points at. Entries that vanish between the listing and
// the status are passed over. One thread at a time.
#ifndef COMMON_IO_DIRECTORY_READER_H_
#define COMMON_IO_DIRECTORY_READER_H_

#include <dirent.h>
#include <sys/stat.h>

#include "common/tools/byte_array.h"

namespace VKX {
namespace privt {

class DirectoryReader {
 public:
  // Opens the folder at path; a link at path itself is followed only when
  // followLink is set.
  explicit DirectoryReader(const char* path, bool followLink = true);
  // Opens the sub-folder name of parent without following a link.
  DirectoryReader(const DirectoryReader& parent, const char* name);
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  bool isOpen() const { return dir_ != nullptr; }
  // The folder's descriptor for the *at calls; -1 when not open.
  int descriptor() const;
  // The next entry's name (UTF-8 bytes) and status; false at the end.
  bool next(ByteArray& name, struct stat& status);

 private:
  void adopt(int fd);
  DIR* dir_ = nullptr;
};

// Deepest folder level the recursive operations walk into.
constexpr int kMaxDirectoryDepth = 256;

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_IO_DIRECTORY_READER_H_
