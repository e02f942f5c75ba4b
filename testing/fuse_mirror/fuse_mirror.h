// Test-only: a FUSE file system served by a thread of this process that
// mirrors a folder, as the simple FUSE file systems in the field do, and
// refuses what many of them refuse: every change of mode (chmod: EPERM),
// renames with flags (name exchange, RENAME_NOREPLACE: the kernel answers
// EINVAL once the server says it has none), unnamed files (O_TMPFILE:
// EOPNOTSUPP) and extended attributes (so no ACLs); hard links too when
// asked (as a server without them: the kernel answers EPERM or ENOSYS).
//
// Mounting needs CAP_SYS_ADMIN and /dev/fuse: a test makes one inside a
// child of its own mount namespace (the mount then ends with the child).
// The object serves the mount until it is destroyed, which unmounts it and
// joins the thread. Nothing else in this process may use the mount after
// that. One object per mount point; not copyable.
#ifndef TESTING_FUSE_MIRROR_FUSE_MIRROR_H_
#define TESTING_FUSE_MIRROR_FUSE_MIRROR_H_

#include <stdint.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace testing_fuse {

class FuseMirror {
 public:
  // Mirrors the folder `backing` at `mountPoint` (an existing empty folder).
  FuseMirror(const std::string& backing, const std::string& mountPoint, bool hardLinks = true);
  ~FuseMirror();
  FuseMirror(const FuseMirror&) = delete;
  FuseMirror& operator=(const FuseMirror&) = delete;

  // Empty when the mount is served; else why it is not (no /dev/fuse, the
  // mount refused).
  const std::string& error() const { return error_; }

 private:
  void Serve();
  // Handles one request of `size` bytes at buf; replies through fd_.
  void Handle(const char* buf, size_t size);
  std::string PathOf(uint64_t node) const;
  uint64_t NodeFor(const std::string& path);
  void Moved(const std::string& from, const std::string& to);
  void Removed(const std::string& path);

  const std::string backing_;
  const std::string mountPoint_;
  const bool hardLinks_;
  std::string error_;
  int fd_ = -1;
  std::thread thread_;
  // Only the serving thread touches these.
  std::map<uint64_t, std::string> paths_;  // node id -> path in backing_
  std::map<std::string, uint64_t> nodes_;
  uint64_t nextNode_ = 2;
  struct Listed {
    std::string name;
    uint64_t ino;
    unsigned type;
  };
  std::map<uint64_t, std::vector<Listed>> listings_;  // folder handle -> its entries
  uint64_t nextListing_ = 1;
};

}  // namespace testing_fuse

#endif  // TESTING_FUSE_MIRROR_FUSE_MIRROR_H_
