// VKX::FileInputStream and VKX::FileOutputStream: streams over POSIX file
// descriptors.
//
// Each stream owns its descriptor (-1 when none) and closes it when it ends.
// An output stream opens an existing file at its end (never truncating) or
// creates it with mode 0644, or the mode given (under the process umask and
// the folder's default ACL; never chmod-ed after); with buffer size 0 every
// write is handed to the
// system before it returns, and short writes are retried until all bytes are
// written. The position counts the bytes that landed, also when a write
// fails part-way (buffered bytes that a failed write drops are taken back out
// of it), so it names where the next byte lands. With `noFollow` the file is
// opened without following a symbolic link and without waiting (a FIFO or a
// device under the name never holds the open), and must be a regular file;
// the status then says "a symbolic link" or "not a regular file". With
// `append` every write lands at the end of the file (O_APPEND), also after
// another writer's bytes, so two writers interleave instead of overwriting
// each other; setPosition then does not move where bytes land. A stream may
// also be handed a descriptor that is already open (a file just created
// exclusively), which it then owns. Not safe for concurrent use.
#ifndef COMMON_IO_FILE_STREAM_H_
#define COMMON_IO_FILE_STREAM_H_

#include "common/io/file.h"
#include "common/io/streams.h"

namespace VKX {

class FileInputStream : public InputStream {
 public:
  explicit FileInputStream(const File& file, bool noFollow = false);
  ~FileInputStream() override;
  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;

  const File& getFile() const { return file_; }
  const Result& getStatus() const { return status_; }
  bool isOpen() const { return status_.wasOk() && fd_ >= 0; }

  long long getTotalLength() override;
  bool isExhausted() override;
  long long read(void* buffer, long long count) override;
  long long getPosition() override { return position_; }
  bool setPosition(long long position) override;

 private:
  File file_;
  int fd_ = -1;
  long long position_ = 0;
  Result status_;
  bool seekPending_ = true;
};

// An open descriptor handed to a FileOutputStream, which then owns it.
struct AdoptedDescriptor {
  int fd;
};

class FileOutputStream : public OutputStream {
 public:
  FileOutputStream(const File& file, size_t bufferSize = 16384, bool noFollow = false, bool append = false,
                   int createMode = 0644);
  // Writes through `descriptor` (from its end; closed when the stream ends)
  // without opening anything; `file` is the file it names. A negative
  // descriptor (a failed open just before) gives a failed stream with the
  // text of errno.
  FileOutputStream(const File& file, AdoptedDescriptor descriptor, size_t bufferSize = 16384);
  ~FileOutputStream() override;
  FileOutputStream(const FileOutputStream&) = delete;
  FileOutputStream& operator=(const FileOutputStream&) = delete;

  const File& getFile() const { return file_; }
  const Result& getStatus() const { return status_; }
  bool isOpen() const { return status_.wasOk() && fd_ >= 0; }

  // Writes the buffer and syncs the file to the device.
  void flush() override;
  bool setPosition(long long position) override;
  long long getPosition() override { return position_; }
  bool write(const void* data, size_t count) override;
  bool writeRepeatedByte(unsigned char byte, size_t count) override;
  // Cuts the file at the current position.
  Result truncate();
  // Writes the buffer and closes the file without syncing it to the device
  // (the destructor syncs); the stream then writes nothing.
  void closeWithoutSync();
  // For an unbuffered append stream that several threads write: all of
  // count bytes at the end of the file (short writes retried), leaving the
  // position and status alone, so any number of threads may call it at once.
  // The caller keeps the stream open meanwhile. False on an error; *written
  // is how many of the bytes landed, also then.
  bool appendShared(const void* data, size_t count, size_t* written) const;

 private:
  bool flushBuffer();
  // All of count bytes, retrying short writes; false on an error. *written
  // is how many landed, also after an error.
  bool writeInternal(const void* data, size_t count, size_t* written);
  static bool writeAll(int fd, const void* data, size_t count, size_t* written);
  void adopt(int fd);
  File file_;
  int fd_ = -1;
  Result status_;
  long long position_ = 0;
  size_t bufferSize_;
  size_t bufferedCount_ = 0;
  ByteArray buffer_;
};

// Writes the whole file into out (nothing when it cannot be opened).
OutputStream& operator<<(OutputStream& out, const File& file);

}  // namespace VKX

#endif  // COMMON_IO_FILE_STREAM_H_
