// The code history file on its own: what one pass reads and keeps (the
// bound in bytes, lines of a code's length), and a replacement that keeps
// other clients' codes, never writes through what is no regular file, and
// leaves the old file whole when it fails.
#include "app/brightcast_qt_win/code_history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "testing/child_process/forked_child.h"

namespace {

// The n-th five-character code of [0-9A-Za-z].
QString NthCode(int n) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  QString code(5, '0');
  for (int i = 4; i >= 0; --i, n /= 62) code[i] = QChar(kDigits[n % 62]);
  return code;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(bytes.size(), f.write(bytes));
}

class CodeHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString P(const char* name) const { return dir_.filePath(name); }
  QStringList Entries() const { return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot); }
  QTemporaryDir dir_;
};

TEST_F(CodeHistoryTest, ReadsLinesOfACodesLengthOnceAndAtMostItsBound) {
  // Codes filling the bound and going on past it: the line the bound cuts
  // and everything after it are neither read nor kept.
  QByteArray past_bound;
  QStringList within_bound;
  for (int n = 0; past_bound.size() < kMaxCodeHistoryBytes + 600; ++n) {
    if (past_bound.size() + 6 <= kMaxCodeHistoryBytes) within_bound << NthCode(n);
    past_bound += NthCode(n).toLatin1() + '\n';
  }
  const QByteArray long_line(3 * 1024 * 1024 / 4, 'x');  // far longer than a code, within the bound
  struct Case {
    const char* name;
    QByteArray content;
    QStringList codes;
    int dropped;
    qint64 read;
    bool cut;
  } cases[] = {
      {"duplicates and an empty line", "ABCDE\n\n12345\nABCDE", {"ABCDE", "", "12345"}, 0, 18, false},
      {"CR LF line ends", "ABCDE\r\n12345\r\nABCDE\r\n", {"ABCDE", "12345"}, 0, 21, false},
      {"lines longer than a code", "ABCDEF\nABCDE\n1234567890", {"ABCDE"}, 2, 23, false},
      {"a long line, not kept", long_line + "\nABCDE\n", {"ABCDE"}, 1, long_line.size() + 7, false},
      {"past the bound", past_bound, within_bound, 0, kMaxCodeHistoryBytes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(P("h.log"), c.content);
    const CodeHistoryRead read = ReadCodeHistory(P("h.log"));
    EXPECT_TRUE(read.opened);
    EXPECT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(c.codes, read.codes);
    EXPECT_EQ(c.dropped, read.lines_dropped);
    EXPECT_EQ(c.read, read.bytes_read);
    EXPECT_EQ(c.cut, read.cut);
  }
}

TEST_F(CodeHistoryTest, WriteKeepsTheCodesOnDiskAndCreatesAPrivateFile) {
  const mode_t old_mask = umask(022);
  QString error;
  ASSERT_TRUE(WriteCodeHistory(P("h.log"), {"AAAAA", "BBBBB", "AAAAA"}, &error)) << error.toStdString();
  umask(old_mask);
  EXPECT_EQ(QByteArray("AAAAA\nBBBBB"), ReadAll(P("h.log")));
  struct stat st;
  ASSERT_EQ(0, stat(QFile::encodeName(P("h.log")).constData(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Another client saved a code meanwhile: it stays, ours follow. The file
  // keeps the mode it has.
  WriteAll(P("h.log"), "AAAAA\nCCCCC");
  ASSERT_EQ(0, chmod(QFile::encodeName(P("h.log")).constData(), 0640));
  ASSERT_TRUE(WriteCodeHistory(P("h.log"), {"AAAAA", "BBBBB", "DDDDD"}, &error)) << error.toStdString();
  EXPECT_EQ(QByteArray("AAAAA\nCCCCC\nBBBBB\nDDDDD"), ReadAll(P("h.log")));
  ASSERT_EQ(0, stat(QFile::encodeName(P("h.log")).constData(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_EQ(QStringList({"h.log"}), Entries());
}

TEST_F(CodeHistoryTest, WhatIsNoRegularFileIsNeitherReadNorReplaced) {
  WriteAll(P("other"), "ZZZZZ");
  ASSERT_EQ(0, symlink(QFile::encodeName(P("other")).constData(), QFile::encodeName(P("link")).constData()));
  ASSERT_EQ(0, mkfifo(QFile::encodeName(P("fifo")).constData(), 0600));
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {{"link", "a symbolic link"}, {"fifo", "not a regular file"}, {"folder", "not a regular file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CodeHistoryRead read = ReadCodeHistory(P(c.name));
    EXPECT_FALSE(read.opened);
    EXPECT_EQ(QString(c.why), read.error);
    EXPECT_TRUE(read.codes.isEmpty());
    QString error;
    EXPECT_FALSE(WriteCodeHistory(P(c.name), {"AAAAA"}, &error));
    EXPECT_EQ(QString(c.why), error);
  }
  EXPECT_EQ(QByteArray("ZZZZZ"), ReadAll(P("other")));
  struct stat st;
  ASSERT_EQ(0, lstat(QFile::encodeName(P("link")).constData(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(0, lstat(QFile::encodeName(P("fifo")).constData(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(QStringList({"fifo", "folder", "link", "other"}), Entries());
}

// The file-size limit cuts the new file's write short, as a full file
// system would: the old file stays whole and the reason is given.
TEST_F(CodeHistoryTest, FailedWriteLeavesTheOldFileWhole) {
  WriteAll(P("h.log"), "AAAAA\nBBBBB");
  const QString path = P("h.log");
  const std::string got = testing_child::TextFromChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = 8;
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) return std::string("no limit");
    QString error;
    if (WriteCodeHistory(path, {"AAAAA", "BBBBB", "CCCCC"}, &error)) return std::string("written");
    return error.toStdString();
  });
  EXPECT_EQ("File too large", got);
  EXPECT_EQ(QByteArray("AAAAA\nBBBBB"), ReadAll(path));
  EXPECT_EQ(QStringList({"h.log"}), Entries());
}

}  // namespace
