/*
 * Keeps a descriptor and the stat taken at open(), which later reads are measured against.
 * readData() reads at offset_, checks the file once the bytes are in, and only then extends the
 * digest and moves offset_. Fail() sets failed_, which only open() clears. close() leaves the
 * digest alone, so sentMd5() still answers afterwards.
 */
#include "app/vdx_client_proxy/upload_file_device.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

UploadFileDevice::UploadFileDevice(const QString& path, QObject* parent) : QIODevice(parent), path_(path) {}

UploadFileDevice::~UploadFileDevice() { close(); }

bool UploadFileDevice::open(OpenMode mode) {
  // ReadWrite contains the ReadOnly bit, so the extra bits are tested too. Refusing a second open
  // keeps fd_ from being overwritten and leaked.
  if (isOpen() || (mode & ~(QIODevice::ReadOnly | QIODevice::Unbuffered)) != 0 || !(mode & QIODevice::ReadOnly)) {
    setErrorString("read-only device");
    return false;
  }
  const QByteArray name = QFile::encodeName(path_);
  // O_NONBLOCK: a FIFO under the name must not hold the open.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    setErrorString(QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  struct stat st {};
  // Asked of the descriptor, not the path, so the file judged is the one opened. A directory opens
  // read-only without error and is turned away here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    setErrorString("not a regular file");
    return false;
  }
  fd_ = fd;
  at_open_ = st;
  size_ = st.st_size;
  offset_ = 0;
  failed_ = false;
  given_hash_.reset();
  hashed_ = 0;
  sent_md5_ = size_ == 0 ? given_hash_.result() : QByteArray();
  return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void UploadFileDevice::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (isOpen()) QIODevice::close();
  size_ = 0;
  offset_ = 0;
}

bool UploadFileDevice::seek(qint64 pos) {
  if (pos < 0 || pos > size_ || !QIODevice::seek(pos)) return false;
  offset_ = pos;
  return true;
}

// Size and modification time come from the descriptor, but a removed or replaced file leaves that
// descriptor intact, so the name is looked up again and its device and inode compared.
bool UploadFileDevice::Unchanged() const {
  struct stat now {};
  if (fstat(fd_, &now) != 0 || now.st_size != at_open_.st_size || now.st_mtim.tv_sec != at_open_.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != at_open_.st_mtim.tv_nsec) {
    return false;
  }
  struct stat named {};
  const QByteArray name = QFile::encodeName(path_);
  return stat(name.constData(), &named) == 0 && named.st_dev == at_open_.st_dev && named.st_ino == at_open_.st_ino;
}

qint64 UploadFileDevice::Fail(const char* why) {
  failed_ = true;
  sent_md5_.clear();
  setErrorString(why);
  return -1;
}

qint64 UploadFileDevice::readData(char* data, qint64 max_size) {
  if (fd_ < 0 || failed_) return Fail("file changed while read");
  // Bytes appended after open() are never reached. At the end want is 0, the loop is skipped and
  // the check below still runs.
  const qint64 want = qMin(max_size, size_ - offset_);
  qint64 got = 0;
  while (got < want) {
    const ssize_t n = pread(fd_, data + got, static_cast<size_t>(want - got), offset_ + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  if (got < want || !Unchanged()) return Fail("file changed while read");
  // Only bytes that extend the digest in order count; a reread after a
  // rewind gives what was digested before (the file is unchanged).
  if (offset_ <= hashed_) {
    // Skips what is already digested: with hashed_ at 60000, a read of 3000 bytes from 59000
    // starts at 1000, adds 2000 and leaves hashed_ at 62000.
    for (qint64 at = hashed_ - offset_; at < got;) {
      const int n = static_cast<int>(qMin<qint64>(got - at, 1 << 30));
      given_hash_.addData(data + at, n);
      at += n;
      hashed_ = offset_ + at;
    }
    if (hashed_ == size_ && sent_md5_.isEmpty()) sent_md5_ = given_hash_.result();
  }
  offset_ += got;
  return got;
}

QByteArray UploadFileDevice::sentMd5() const { return sent_md5_; }

// QIODevice requires this override; open() already refuses the write modes.
qint64 UploadFileDevice::writeData(const char*, qint64) { return -1; }
