#include "common/io/temporary_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/io/file_stream.h"
#include "common/io/name_bytes.h"
#include "common/io/time.h"
#include "common/io/unique_names.h"
#include "common/text/string_conversion.h"

namespace VKX {
namespace {

constexpr int kAttempts = 5;
constexpr int kOverwritePauseMs = 100;
constexpr int kDeletePauseMs = 50;

String NamePrefix(int optionFlags, const String& stem, long long nowMs) {
  String name;
  if (optionFlags & TemporaryFile::hiddenName) name.append(UnicodeChar('.'));
  name.append(stem);
  name.append(String::number(nowMs, 16));
  return name;
}

void SyncFolder(const File& folder) {
  ByteArray path = folder.getFullPathNameUtf8();
  const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename itself has already succeeded
  close(fd);
}

}  // namespace

TemporaryFile::TemporaryFile(const String& suffix, int optionFlags)
    : TemporaryFile(suffix, optionFlags, Time::currentTimeMillis()) {}

TemporaryFile::TemporaryFile(const File& target, int optionFlags)
    : TemporaryFile(target, optionFlags, Time::currentTimeMillis()) {}

TemporaryFile::TemporaryFile(const String& suffix, int optionFlags, long long nowMs) : optionFlags_(optionFlags) {
  tempFile_ = privt::createFirstFreeFile(File::getSpecialLocation(File::tempFolder),
                                         NamePrefix(optionFlags, String::fromLatin1_helper("temp_"), nowMs), suffix,
                                         (optionFlags & bracketedNumbers) != 0, 0600, &fd_);
}

TemporaryFile::TemporaryFile(const File& target, int optionFlags, long long nowMs)
    : targetFile_(target), optionFlags_(optionFlags) {
  if (target.getFullPathName().isEmpty()) return;
  const File folder = target.getParentDirectory();
  // Where the name and its numbering would pass the folder's limit, the
  // stem is cut, and the extension only when it alone leaves no room.
  const String tag = String::fromLatin1_helper("_temp");
  String stem = target.getFileNameWithoutExtension();
  String extension = target.getFileExtension();
  privt::cutNameToBytes(&stem, &extension,
                        privt::longestNameIn(folder) - privt::kNumberingBytes -
                            privt::nameToBytes(NamePrefix(optionFlags, tag, nowMs)).size());
  stem.append(tag);
  tempFile_ = privt::createFirstFreeFile(folder, NamePrefix(optionFlags, stem, nowMs), extension,
                                         (optionFlags & bracketedNumbers) != 0, 0600, &fd_);
}

TemporaryFile::TemporaryFile(const File& target, const File& temporary)
    : tempFile_(temporary), targetFile_(target) {}

TemporaryFile::~TemporaryFile() {
  deleteTemporaryFile();
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<FileOutputStream> TemporaryFile::createOutputStream(size_t bufferSize) const {
  if (fd_ < 0) return nullptr;
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::unique_ptr<FileOutputStream> out(new FileOutputStream(tempFile_, AdoptedDescriptor{fd}, bufferSize));
  if (!out->isOpen()) return nullptr;
  streamMade_ = true;
  return out;
}

bool TemporaryFile::wasWritten() const {
  if (streamMade_) return true;
  struct stat st;
  return fstat(fd_, &st) == 0 && st.st_size > 0;
}

bool TemporaryFile::overwriteTargetFileWithTemporary() const {
  if (tempFile_.getFullPathName().isEmpty() || !tempFile_.exists()) return false;
  if (targetFile_.getFullPathName().isEmpty()) return false;
  // A file of ours that was never written replaces nothing.
  if (fd_ >= 0 && !wasWritten()) return false;
  // Complete on disk, and with the mode the target has now (or a narrower
  // one where chmod is refused), before it takes the target's place.
  int fd = fd_;
  if (fd < 0) {
    ByteArray tempPath = tempFile_.getFullPathNameUtf8();
    fd = open(tempPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
  }
  mode_t mode = privt::finishedFileMode();
  // A new target may keep the mode the file was created with: no chmod
  // then, which would override the folder's default ACL.
  bool keepOwnMode = false;
  struct stat st;
  ByteArray targetPath = targetFile_.getFullPathNameUtf8();
  if (stat(targetPath.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 0777;
  } else {
    keepOwnMode = (optionFlags_ & ownModeForNewTarget) != 0;
  }
  const bool ready = (keepOwnMode || privt::takeModeOrNarrower(fd, mode)) && fsync(fd) == 0;
  // The caller reads why it failed from errno: the close must not replace it.
  const int error = errno;
  if (fd != fd_) close(fd);
  if (!ready) {
    errno = error;
    return false;
  }
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // Once our file is no longer under its name (or a checked rename found
    // another file at the target) no attempt can move it.
    if (fd_ >= 0 && !privt::holdsFile(tempFile_, fd_)) return false;
    if (privt::moveFile(tempFile_, targetFile_, fd_)) {
      SyncFolder(targetFile_.getParentDirectory());
      return true;
    }
    if (attempt < kAttempts) pause_(kOverwritePauseMs);
  }
  return false;
}

bool TemporaryFile::deleteTemporaryFile() const {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (fd_ < 0) {
      if (tempFile_.deleteFile()) return true;
    } else {
      // What another process put under the name is left alone.
      if (!privt::holdsFile(tempFile_, fd_)) return true;
      ByteArray path = tempFile_.getFullPathNameUtf8();
      if (unlink(path.constData()) == 0) return true;
    }
    if (attempt < kAttempts) pause_(kDeletePauseMs);
  }
  return false;
}

void TemporaryFile::sleepMilliseconds(int milliseconds) {
  vk_nanosleep({milliseconds / 1000, (milliseconds % 1000) * 1000000L});
}

}  // namespace VKX
