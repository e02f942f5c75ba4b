// VKX::TemporaryFile: a new private file beside a target (or in the
// temporary folder) that later replaces the target.
//
// The file is created at construction (O_EXCL, no link followed, mode 0600)
// under the first free name "<stem>_temp<hex ms>" plus numbering (the stem
// cut where the name would pass the file system's limit); when none can be
// created getFile() is the null File. The object keeps the file open from
// its creation, and createOutputStream writes that file through its
// descriptor even when its name has been taken over meanwhile.
//
// overwriteTargetFileWithTemporary replaces the target only with a file
// that was written: one for which createOutputStream handed out a stream
// (opening a stream is what makes the file, whatever it then writes, so a
// stream written with no bytes replaces the target with an empty file), or
// one that holds bytes written through its name. One never written gives
// false at once, without a pause, and the target stays as it is. Otherwise
// it syncs the file, gives it the target's mode (where the file system
// refuses a chmod, the file keeps its own mode when that is no wider, else
// the result is false at once; a target that does not exist yet gives 0644
// under the umask, or with ownModeForNewTarget the file keeps the mode it
// was created with, untouched) and renames it over the target, only while
// the temporary's name still holds the file created here; after the
// rename the target must hold that very file (device and inode), or the
// result is false at once and no further attempt is made: a file another
// process put under the temporary's name may then have taken the target's
// place, and nothing is deleted for it. The destructor removes the
// temporary's name only while it holds the file created here, and closes
// it. One thread at a time; the retry pauses block the calling
// thread (at most 400 ms for a replacement, 200 ms for a deletion).
#ifndef COMMON_IO_TEMPORARY_FILE_H_
#define COMMON_IO_TEMPORARY_FILE_H_

#include <memory>

#include "common/io/file.h"

namespace VKX {

class FileOutputStream;

class TemporaryFile {
 public:
  enum OptionFlags {
    hiddenName = 1,        // the name begins with "."
    bracketedNumbers = 2,  // a taken name continues "(2)", "(3)"...
    ownModeForNewTarget = 4,  // a new target keeps 0600 as the umask and the folder's default ACL made it
  };

  // "temp_<hex ms><suffix>" in the temporary folder; no target.
  explicit TemporaryFile(const String& suffix = String(), int optionFlags = 0);
  // "<target stem>_temp<hex ms><target extension>" beside target; nothing
  // is created for the null target.
  explicit TemporaryFile(const File& target, int optionFlags = 0);
  // As above with the time (ms since the epoch) that names the file.
  TemporaryFile(const String& suffix, int optionFlags, long long nowMs);
  TemporaryFile(const File& target, int optionFlags, long long nowMs);
  // Both files as given; nothing is created or kept open.
  TemporaryFile(const File& target, const File& temporary);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const File& getFile() const { return tempFile_; }
  const File& getTargetFile() const { return targetFile_; }

  // A stream that writes the file this object created through its own
  // descriptor (no name is opened); null when it created none. The file
  // then counts as written.
  std::unique_ptr<FileOutputStream> createOutputStream(size_t bufferSize) const;

  // False at once without a temporary file or a target, or for a file of
  // this object's that was never written; else up to five attempts 100 ms
  // apart.
  [[nodiscard]] bool overwriteTargetFileWithTemporary() const;
  // Up to five attempts 50 ms apart; a missing file counts as deleted, and
  // so does a name that no longer holds the file this object created.
  bool deleteTemporaryFile() const;

  // Replaces the pause between attempts (tests record them).
  void setPauseForTesting(void (*pause)(int milliseconds)) { pause_ = pause; }

 private:
  static void sleepMilliseconds(int milliseconds);
  bool wasWritten() const;
  File tempFile_;
  File targetFile_;
  int fd_ = -1;  // the file created here, open from its creation
  int optionFlags_ = 0;
  mutable bool streamMade_ = false;  // createOutputStream handed out a stream
  void (*pause_)(int) = &TemporaryFile::sleepMilliseconds;
};

}  // namespace VKX

#endif  // COMMON_IO_TEMPORARY_FILE_H_
