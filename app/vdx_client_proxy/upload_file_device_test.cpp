// The upload's file device gives the bytes the file held at open and never
// more: a file that shrinks, grows, is rewritten, removed or replaced while
// it is read fails the read that comes after the change.
#include "app/vdx_client_proxy/upload_file_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// The cases write a patterned file into a temporary directory, open a device on it and compare
// what it gives, or the digest it reports, with the same pattern held in memory. Two tables carry
// most of the work: one lists ways to change the file between two reads, the other lists read
// sequences and whether each should end with a digest. Files are changed through the path, as
// another program would do it, while the device holds its descriptor.
QByteArray Content(int size) {
  QByteArray out(size, '\0');
  // The values run 5, 18, 31 and so on modulo 256, repeating only after 256 bytes, so data given
  // from a slightly wrong offset does not compare equal.
  for (int i = 0; i < size; ++i) out[i] = static_cast<char>(i * 13 + 5);
  return out;
}

bool Write(const QString& path, const QByteArray& content) {
  QFile f(path);
  // The QFile is closed on return, which flushes it, so the file has its full size before a device
  // records it.
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

TEST(UploadFileDeviceTest, GivesTheWholeFileAndRewinds) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/doc.pptx";
  const QByteArray content = Content(100000);
  ASSERT_TRUE(Write(path, content));
  UploadFileDevice device(path);
  ASSERT_TRUE(device.open(QIODevice::ReadOnly));
  EXPECT_FALSE(device.isSequential());
  EXPECT_EQ(100000, device.size());
  EXPECT_EQ(content, device.readAll());
  EXPECT_TRUE(device.atEnd());
  char byte;
  // The end of the file is 0, not -1: a finished read must stay distinct from a failed one.
  EXPECT_EQ(0, device.read(&byte, 1));
  ASSERT_TRUE(device.reset());
  EXPECT_EQ(content.left(10), device.read(10));
  // Ten bytes are left from here, so the request for 100 below is cut to 10 rather than failed.
  ASSERT_TRUE(device.seek(99990));
  EXPECT_EQ(content.right(10), device.read(100));
  // One past the size; 100000 itself, the end position, would be accepted.
  EXPECT_FALSE(device.seek(100001));
  EXPECT_FALSE(device.open(QIODevice::ReadOnly));  // already open
}

TEST(UploadFileDeviceTest, RefusesWhatIsNoReadableRegularFile) {
  QTemporaryDir dir;
  // A directory can be opened for reading, so it is the regular-file check that refuses it.
  EXPECT_FALSE(UploadFileDevice(dir.path()).open(QIODevice::ReadOnly));
  EXPECT_FALSE(UploadFileDevice(dir.path() + "/missing").open(QIODevice::ReadOnly));
  const QString fifo = dir.path() + "/fifo";
  ASSERT_EQ(0, mkfifo(QFile::encodeName(fifo).constData(), 0600));
  EXPECT_FALSE(UploadFileDevice(fifo).open(QIODevice::ReadOnly));  // and does not wait for a writer
  const QString path = dir.path() + "/doc.pptx";
  ASSERT_TRUE(Write(path, "deck"));
  EXPECT_FALSE(UploadFileDevice(path).open(QIODevice::ReadWrite));
}

TEST(UploadFileDeviceTest, AChangeWhileReadFailsTheNextRead) {
  // An ASSERT inside one of these lambdas leaves only the lambda; the loop below still goes on to
  // its own checks.
  struct Case {
    const char* name;
    std::function<void(const QString&)> change;
  } cases[] = {
      {"shrinks", [](const QString& p) { ASSERT_TRUE(QFile::resize(p, 1000)); }},
      {"shrinks to nothing", [](const QString& p) { ASSERT_TRUE(QFile::resize(p, 0)); }},
      {"grows",
       [](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::Append));
         // Flushed when f is destroyed at the end of the lambda, so the file is 100004 bytes long
         // by the next read.
         f.write("more");
       }},
      {"is rewritten in place",
       [](const QString& p) {
         usleep(20000);  // a later modification time on any file system clock
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         ASSERT_TRUE(f.seek(90000));
         // One byte inside the file changes, so size and inode stay the same and only the
         // modification time tells.
         f.write("x");
       }},
      {"goes away", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }},
      {"is replaced",
       [](const QString& p) {
         // Same size and same content under a new inode: the file the device holds is untouched,
         // and only looking up the name again reveals the swap.
         ASSERT_TRUE(Write(p + ".new", Content(100000)));
         ASSERT_EQ(0, std::rename(QFile::encodeName(p + ".new").constData(), QFile::encodeName(p).constData()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.path() + "/doc.pptx";
    ASSERT_TRUE(Write(path, Content(100000)));
    UploadFileDevice device(path);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    char buf[65536];
    // A good read comes first, so the change falls in the middle of the transfer. Most of the file
    // is still to come, which lets the next read ask for a full buffer.
    ASSERT_EQ(4096, device.read(buf, 4096));
    c.change(path);
    EXPECT_EQ(-1, device.read(buf, sizeof(buf)));
    EXPECT_EQ("file changed while read", device.errorString().toStdString());
    // The size is the one announced at open, whatever the file has become.
    EXPECT_EQ(100000, device.size());
    // Failed for good, also after a rewind.
    EXPECT_TRUE(device.reset());
    EXPECT_EQ(-1, device.read(buf, 10));
  }
}

// The digest of what was given is the file's once every byte went out in
// order, whatever was reread after a rewind; a partial read, a gap or a
// failed read leave none.
TEST(UploadFileDeviceTest, SentMd5IsOfTheWholeFileAsGiven) {
  const QByteArray content = Content(100000);
  const QByteArray whole = QCryptographicHash::hash(content, QCryptographicHash::Md5);
  struct Case {
    const char* name;
    std::function<void(UploadFileDevice*, const QString&)> reads;
    bool digest;
  } cases[] = {
      {"read whole", [](UploadFileDevice* d, const QString&) { d->readAll(); }, true},
      {"read in chunks, rewound halfway and read again",
       [](UploadFileDevice* d, const QString&) {
         char buf[3000];
         // Gives 60000 bytes. After the rewind those are read again without being digested twice,
         // and the digest grows only from 60000 on.
         for (int i = 0; i < 20; ++i) d->read(buf, sizeof(buf));
         ASSERT_TRUE(d->reset());
         while (d->read(buf, sizeof(buf)) > 0) {
         }
       },
       true},
      {"not read to its end", [](UploadFileDevice* d, const QString&) { d->read(99999); }, false},
      {"a gap skipped",
       [](UploadFileDevice* d, const QString&) {
         d->read(1000);
         // Only 1000 bytes are digested so far, so a read from 2000 does not continue them and
         // adds nothing, even though it reaches the end.
         ASSERT_TRUE(d->seek(2000));
         d->readAll();
       },
       false},
      {"read whole, then a reread finds it changed",
       [](UploadFileDevice* d, const QString& p) {
         d->readAll();
         // The ten bytes asked for below are still there, so the read is not short; the changed
         // size alone fails it and withdraws the digest completed by readAll().
         ASSERT_TRUE(QFile::resize(p, 10));
         ASSERT_TRUE(d->reset());
         char buf[10];
         EXPECT_EQ(-1, d->read(buf, sizeof(buf)));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.path() + "/doc.pptx";
    ASSERT_TRUE(Write(path, content));
    UploadFileDevice device(path);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    EXPECT_TRUE(device.sentMd5().isEmpty());
    c.reads(&device, path);
    // Compared with a digest of the content in memory, so the expected value does not depend on
    // reading the file back.
    EXPECT_EQ(c.digest ? whole : QByteArray(), device.sentMd5());
  }
  // An empty file is given whole at open.
  QTemporaryDir dir;
  ASSERT_TRUE(Write(dir.path() + "/empty.pptx", ""));
  UploadFileDevice empty(dir.path() + "/empty.pptx");
  ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
  EXPECT_EQ(QCryptographicHash::hash("", QCryptographicHash::Md5), empty.sentMd5());
}

}  // namespace
