// VKX::File: an absolute path value with name operations (parent, children,
// extension, relative paths) and the file-system operations the library uses
// (existence, size, times, create, delete, copy, move, streams).
// VKX::Result: success, or a failure with its message.
//
// Values; copies share the path text. Name operations do not touch the disk.
// File-system operations lock nothing and are as safe across threads as the
// system calls they make. Paths reach the system as UTF-8.
#ifndef COMMON_IO_FILE_H_
#define COMMON_IO_FILE_H_

#include <cstddef>

#include "common/io/time.h"
#include "common/tools/byte_array.h"
#include "common/tools/string.h"

namespace VKX {

class FileInputStream;
class FileOutputStream;

class Result {
 public:
  Result() = default;
  static Result ok() { return Result(); }
  // An empty message becomes "Unknown Error".
  static Result fail(const String& message);
  bool wasOk() const { return message_.isEmpty(); }
  bool failed() const { return !wasOk(); }
  const String& getErrorMessage() const { return message_; }

 private:
  String message_;
};

// Result::fail with the strerror text of errno.
Result getResultForErrno();

class File {
 public:
  File() = default;
  explicit File(const String& path);
  // Parses a UTF-8 path.
  static File fromUtf8(const char* path);
  static File createFileWithoutCheckingPath(const String& path);

  const String& getFullPathName() const { return path_; }
  ByteArray getFullPathNameUtf8() const;

  static String parseAbsolutePath(const String& path);
  static String addTrailingSeparator(const String& path);
  static bool isAbsolutePath(const String& path);
  static File getCurrentWorkingDirectory();
  static File getHomeDirectory();

  File getChildFile(const String& relativePath) const;
  File getSiblingFile(const String& name) const;
  File getParentDirectory() const;
  String getFileName() const;
  String getFileNameWithoutExtension() const;
  String getFileExtension() const;  // with its dot; null when none
  String getRelativePathFrom(const File& directory) const;
  bool isAChildOf(const File& possibleParent) const;

  bool exists() const;
  bool existsAsFile() const;
  bool isDirectory() const;  // true for the null File
  long long getSize() const;
  Time getLastModificationTime() const;

  Result create() const;
  Result createDirectory() const;
  bool deleteFile() const;  // true when the file is gone afterwards
  // Replaces an existing target; false when this file is missing.
  bool copyFileTo(const File& target) const;
  // rename; across file systems a copy, then the source is deleted.
  bool moveFileTo(const File& target) const;

  // New streams owned by the caller, or null when the file cannot be opened.
  FileInputStream* createInputStream() const;
  FileOutputStream* createOutputStream(size_t bufferSize = 16384) const;

  bool operator==(const File& o) const;
  bool operator!=(const File& o) const { return !(*this == o); }
  bool operator<(const File& o) const;

 private:
  String getPathUpToLastSlash() const;
  bool copyInternal(const File& target) const;
  String path_;
};

}  // namespace VKX

#endif  // COMMON_IO_FILE_H_
