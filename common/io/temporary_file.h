// VKX::TemporaryFile: a new private file beside a target (or in the
// temporary folder) that later replaces the target.
//
// The file is created at construction (O_EXCL, no link followed, mode 0600)
// under the first free name "<stem>_temp<hex ms>" plus numbering (the stem
// cut where the name would pass the file system's limit); when none can be
// created getFile() is the null File. The object keeps the file open from
// its creation, so createOutputStream and overwriteTargetFileWithTemporary
// act on that file even when its name has been taken over meanwhile.
// overwriteTargetFileWithTemporary syncs the file, gives it the target's
// mode and renames it over the target. The destructor deletes what is left
// of the temporary file and closes it. One thread at a time; the retry
// pauses block the calling thread (at most 400 ms for a replacement, 200 ms
// for a deletion).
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
  // descriptor (no name is opened); null when it created none.
  std::unique_ptr<FileOutputStream> createOutputStream(size_t bufferSize) const;

  // False at once without a temporary file or a target; else up to five
  // attempts 100 ms apart.
  [[nodiscard]] bool overwriteTargetFileWithTemporary() const;
  // Up to five attempts 50 ms apart; a missing file counts as deleted.
  bool deleteTemporaryFile() const;

  // Replaces the pause between attempts (tests record them).
  void setPauseForTesting(void (*pause)(int milliseconds)) { pause_ = pause; }

 private:
  static void sleepMilliseconds(int milliseconds);
  File tempFile_;
  File targetFile_;
  int fd_ = -1;  // the file created here, open from its creation
  void (*pause_)(int) = &TemporaryFile::sleepMilliseconds;
};

}  // namespace VKX

#endif  // COMMON_IO_TEMPORARY_FILE_H_
