#include "common/io/file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace VKX {
namespace {

// Opens path, creating it with `mode` where flags ask for that. With
// noFollow a symbolic link is refused, the open never waits (for a FIFO's
// other end, or a device), and the result must be a regular file, which is
// then read and written as usual (blocking). -1 on failure, with errno set
// and *status saying why.
int OpenChecked(const char* path, int flags, bool noFollow, int mode, Result* status) {
  if (noFollow) flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  flags |= O_CLOEXEC;
  int fd = open(path, flags, static_cast<mode_t>(mode));
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    // ELOOP also names too many links on the way; only the last one is ours
    // to describe.
    if (noFollow && error == ELOOP && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      *status = Result::fail(String::fromLatin1_helper("a symbolic link"));
    } else {
      errno = error;
      *status = getResultForErrno();
    }
    errno = error;
    return -1;
  }
  if (!noFollow) return fd;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *status = Result::fail(String::fromLatin1_helper("not a regular file"));
    errno = EINVAL;
    return -1;
  }
  const int fileFlags = fcntl(fd, F_GETFL);
  if (fileFlags >= 0) fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
  return fd;
}

bool SeekTo(int fd, long long position) {
  return fd >= 0 && position >= 0 && lseek(fd, position, SEEK_SET) == position;
}

}  // namespace

FileInputStream::FileInputStream(const File& file, bool noFollow) : file_(file) {
  ByteArray path = file_.getFullPathNameUtf8();
  fd_ = OpenChecked(path.constData(), O_RDONLY, noFollow, 0, &status_);
}

FileInputStream::~FileInputStream() {
  if (fd_ >= 0) close(fd_);
}

long long FileInputStream::getTotalLength() {
  if (fd_ >= 0) {
    struct stat st;
    if (fstat(fd_, &st) == 0) return st.st_size;
  }
  return file_.getSize();
}

bool FileInputStream::isExhausted() { return position_ >= getTotalLength(); }

long long FileInputStream::read(void* buffer, long long count) {
  if (fd_ < 0 || count <= 0) return 0;
  if (seekPending_) {
    if (!SeekTo(fd_, position_)) return 0;
    seekPending_ = false;
  }
  ssize_t n;
  do {
    n = ::read(fd_, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    status_ = getResultForErrno();
    return 0;
  }
  position_ += n;
  return n;
}

bool FileInputStream::setPosition(long long position) {
  if (position != position_) {
    const long long total = getTotalLength();
    if (position < 0) position = 0;
    if (position > total) position = total;
    if (position != position_) seekPending_ = true;
    position_ = position;
  }
  return true;
}

FileOutputStream::FileOutputStream(const File& file, size_t bufferSize, bool noFollow, bool append, int createMode)
    : file_(file), bufferSize_(bufferSize) {
  buffer_.resize(static_cast<ssize>(bufferSize < 16 ? 16 : bufferSize));
  ByteArray path = file_.getFullPathNameUtf8();
  // O_CREAT without O_EXCL opens an existing file too; no truncation.
  Result why;
  const int fd = OpenChecked(path.constData(), O_RDWR | O_CREAT | (append ? O_APPEND : 0), noFollow, createMode, &why);
  if (fd < 0) {
    status_ = why;
    return;
  }
  adopt(fd);
}

FileOutputStream::FileOutputStream(const File& file, AdoptedDescriptor descriptor, size_t bufferSize)
    : file_(file), bufferSize_(bufferSize) {
  buffer_.resize(static_cast<ssize>(bufferSize < 16 ? 16 : bufferSize));
  if (descriptor.fd < 0 && errno == 0) errno = EBADF;
  adopt(descriptor.fd);
}

// Takes fd (-1 with errno set after a failed open) from its end.
void FileOutputStream::adopt(int fd) {
  if (fd < 0) {
    status_ = getResultForErrno();
    return;
  }
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    status_ = getResultForErrno();
    close(fd);
    return;
  }
  position_ = end;
  fd_ = fd;
}

FileOutputStream::~FileOutputStream() {
  flushBuffer();
  if (fd_ >= 0) {
    fsync(fd_);
    close(fd_);
  }
}

bool FileOutputStream::writeAll(int fd, const void* data, size_t count, size_t* written) {
  *written = 0;
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t left = count;
  do {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
    *written += static_cast<size_t>(n);
  } while (left > 0);
  return true;
}

bool FileOutputStream::writeInternal(const void* data, size_t count, size_t* written) {
  if (writeAll(fd_, data, count, written)) return true;
  if (fd_ >= 0) status_ = getResultForErrno();
  return false;
}

bool FileOutputStream::appendShared(const void* data, size_t count, size_t* written) const {
  return writeAll(fd_, data, count, written);
}

bool FileOutputStream::flushBuffer() {
  if (bufferedCount_ == 0) return true;
  const size_t n = bufferedCount_;
  bufferedCount_ = 0;
  size_t written;
  if (writeInternal(buffer_.constData(), n, &written)) return true;
  // The bytes that did not land are dropped; the position, which counted
  // them, goes back to where the next byte lands.
  position_ -= static_cast<long long>(n - written);
  return false;
}

bool FileOutputStream::write(const void* data, size_t count) {
  if (bufferedCount_ + count < bufferSize_) {
    if (count != 0) memcpy(buffer_.data() + bufferedCount_, data, count);  // data may be null for none
    bufferedCount_ += count;
    position_ += static_cast<long long>(count);
    return true;
  }
  if (!flushBuffer()) return false;
  if (count >= bufferSize_) {
    // Bytes that landed before a failure count too: the position stays
    // where the next byte lands.
    size_t written;
    const bool ok = writeInternal(data, count, &written);
    position_ += static_cast<long long>(written);
    return ok;
  }
  memcpy(buffer_.data(), data, count);
  bufferedCount_ = count;
  position_ += static_cast<long long>(count);
  return true;
}

bool FileOutputStream::writeRepeatedByte(unsigned char byte, size_t count) {
  if (bufferedCount_ + count < bufferSize_) {
    memset(buffer_.data() + bufferedCount_, byte, count);
    bufferedCount_ += count;
    position_ += static_cast<long long>(count);
    return true;
  }
  return OutputStream::writeRepeatedByte(byte, count);
}

void FileOutputStream::flush() {
  flushBuffer();
  if (fd_ >= 0 && fsync(fd_) != 0) status_ = getResultForErrno();
}

bool FileOutputStream::setPosition(long long position) {
  if (position == position_) return true;
  flushBuffer();
  position_ = SeekTo(fd_, position) ? position : -1;
  return position == position_;
}

Result FileOutputStream::truncate() {
  if (fd_ < 0) return status_;
  flush();
  if (ftruncate(fd_, position_) != 0) return getResultForErrno();
  return Result::ok();
}

void FileOutputStream::closeWithoutSync() {
  flushBuffer();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

OutputStream& operator<<(OutputStream& out, const File& file) {
  FileInputStream in(file);
  if (in.isOpen()) out.writeFromInputStream(in, -1);
  return out;
}

}  // namespace VKX
