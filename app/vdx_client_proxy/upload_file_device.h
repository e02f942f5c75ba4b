// A read-only device over a regular file that gives the bytes the file held
// when it was opened and never more: its size is fixed at open(). The
// document upload streams the file through it, so a file that shrinks, grows,
// is rewritten or is removed or replaced under its name while it is sent
// fails the upload instead of feeding the network stack bytes the announced
// size does not cover.
//
// readData() reads at the device's position with pread(); a read that finds
// fewer bytes than promised, or the file's size, modification time or
// identity (the name now naming another file, or none) changed since open(),
// returns -1 and sets errorString() ("file changed while read"); every later
// read fails too. At the end of the file a read returns 0 after the same
// check. seek() and reset() work (the network stack rewinds on a resend).
// Not sequential. One thread at a time (the UI thread in the client).
//
// sentMd5() is the MD5 of the bytes the device has given, once every byte
// of the file has been given in order (rereads after a rewind add nothing)
// and no read failed: the digest of exactly what was uploaded, which can
// differ from a digest taken of the file before it was opened.
#ifndef APP_VDX_CLIENT_PROXY_UPLOAD_FILE_DEVICE_H_
#define APP_VDX_CLIENT_PROXY_UPLOAD_FILE_DEVICE_H_

#include <sys/stat.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QIODevice>
#include <QString>

class UploadFileDevice : public QIODevice {
 public:
  explicit UploadFileDevice(const QString& path, QObject* parent = nullptr);
  ~UploadFileDevice() override;

  // ReadOnly only (Unbuffered is added); false, with errorString(), when the
  // path names no regular file that can be read.
  bool open(OpenMode mode) override;
  void close() override;
  bool isSequential() const override { return false; }
  // The size at open(); 0 while closed.
  qint64 size() const override { return size_; }
  bool seek(qint64 pos) override;
  // Raw 16-byte MD5 of the whole file as given; empty until every byte has
  // been given, and after a failed read.
  QByteArray sentMd5() const;

 protected:
  qint64 readData(char* data, qint64 max_size) override;
  qint64 writeData(const char* data, qint64 size) override;

 private:
  bool Unchanged() const;
  qint64 Fail(const char* why);

  const QString path_;
  int fd_ = -1;
  qint64 size_ = 0;
  qint64 offset_ = 0;
  bool failed_ = false;
  struct stat at_open_ {};
  QCryptographicHash given_hash_{QCryptographicHash::Md5};
  qint64 hashed_ = 0;   // bytes from offset 0 added to given_hash_
  QByteArray sent_md5_;  // given_hash_'s result once hashed_ reached size_
};

#endif  // APP_VDX_CLIENT_PROXY_UPLOAD_FILE_DEVICE_H_
