// The code history file on its own: what one pass reads and keeps (the
// bound in bytes, lines of a code's length), and a replacement that keeps
// other clients' codes and what lay past the bound, never writes through
// what is no regular file, writes nothing where nothing lacks, and leaves
// the old file whole when it fails; clients writing at once keep each
// other's codes, and what a cut write left beside the file goes, also when
// the process ends before the write.
#include "app/brightcast_qt_win/code_history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "testing/child_process/forked_child.h"
#include "testing/slow_sync/slow_sync.h"

namespace {

// The n-th five-character code of [0-9A-Za-z].
QString NthCode(int n) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  QString code(5, '0');
  for (int i = 4; i >= 0; --i, n /= 62) code[i] = QChar(kDigits[n % 62]);
  return code;
}

ino_t InodeOf(const QString& path) {
  struct stat st;
  return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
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

// Clients of one user writing at once (as all quit at logout) keep each
// other's codes: each merge and rename waits for the others'. Without that,
// a client renamed a merge made before another's rename over it. Each client
// here writes again and again, so that their writes overlap.
TEST_F(CodeHistoryTest, ClientsWritingAtOnceKeepEachOthersCodes) {
  constexpr int kClients = 4;
  constexpr int kWrites = 25;
  const QString path = P("h.log");
  int barrier[2];
  ASSERT_EQ(0, pipe(barrier));
  std::vector<pid_t> children;
  for (int client = 0; client < kClients; ++client) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(barrier[1]);
      char byte;
      (void)!read(barrier[0], &byte, 1);  // all start when the parent closes its end
      int failed = 0;
      for (int i = 0; i < kWrites; ++i) {
        QString error;
        if (!WriteCodeHistory(path, {NthCode(client * kWrites + i)}, &error)) {
          fprintf(stderr, "client %d, write %d: %s\n", client, i, error.toUtf8().constData());
          ++failed;
        }
        // A client writes once and is gone: here the others get their turn
        // before its next write, as another client would.
        usleep(2000);
      }
      _exit(failed);
    }
    children.push_back(pid);
  }
  close(barrier[0]);
  close(barrier[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  QStringList want;
  for (int n = 0; n < kClients * kWrites; ++n) want << NthCode(n);
  QStringList got = ReadCodeHistory(path).codes;
  got.sort();
  EXPECT_TRUE(want == got) << got.size() << " of " << want.size() << " codes";
  EXPECT_EQ(QStringList({"h.log"}), Entries());
}

// The folder's lock, held as another client holds it while it writes: a
// write waits for it and merges what that client put in place meanwhile; it
// fails, leaving the file as it was, when the lock is still held after
// kCodeHistoryLockWaitMs (a stuck client).
TEST_F(CodeHistoryTest, AWriteWaitsForAnotherClientsWriteAndNotForEver) {
  const int folder = open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  struct Case {
    const char* name;
    bool released;  // the holder puts its merge in place and lets go
    QByteArray file;  // afterwards
  } cases[] = {{"released", true, "AAAAA\nOTHER\nBBBBB"}, {"held on", false, "AAAAA"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(P("h.log"), "AAAAA");
    ASSERT_EQ(0, flock(folder, LOCK_EX));
    bool result = false;
    QString error;
    std::thread writer([&] { result = WriteCodeHistory(P("h.log"), {"BBBBB"}, &error); });
    if (c.released) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const QString other = P("other_merge");
      WriteAll(other, "AAAAA\nOTHER");
      ASSERT_EQ(0, rename(QFile::encodeName(other).constData(), QFile::encodeName(P("h.log")).constData()));
      ASSERT_EQ(0, flock(folder, LOCK_UN));
    }
    writer.join();
    ASSERT_EQ(0, flock(folder, LOCK_UN));
    EXPECT_EQ(c.released, result) << error.toStdString();
    if (!c.released) {
      EXPECT_EQ("its folder stays locked by another client", error.toStdString());
    }
    EXPECT_EQ(c.file, ReadAll(P("h.log")));
  }
  close(folder);
  EXPECT_EQ(QStringList({"h.log"}), Entries());
}

// A folder the user may write but not list cannot be locked: the history in
// it is written as before, without the lock (root alone can show it here).
TEST_F(CodeHistoryTest, AFolderThatCannotBeLockedIsWrittenWithoutTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QString folder = P("unlisted");
  ASSERT_TRUE(QDir(dir_.path()).mkdir("unlisted"));
  const QByteArray at = QFile::encodeName(folder);
  ASSERT_EQ(0, chown(at.constData(), 65534, 65534));
  ASSERT_EQ(0, chmod(at.constData(), 0300));
  ASSERT_EQ(0, chmod(QFile::encodeName(dir_.path()).constData(), 0711));
  const QString path = folder + "/h.log";
  const std::string got = testing_child::TextFromChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("no other user");
    QString error;
    if (!WriteCodeHistory(path, {"AAAAA"}, &error)) return error.toStdString();
    return std::string("written");
  });
  EXPECT_EQ("written", got);
  ASSERT_EQ(0, chmod(at.constData(), 0700));
  EXPECT_EQ(QByteArray("AAAAA"), ReadAll(path));
}

// A write the process's end cut short leaves its new file beside the
// history; the next write, or a look for leftovers (at start), removes it,
// and nothing else: not a name of another pattern, not what is no regular
// file (a link is not followed), not another user's file, and nothing while
// another client holds the folder (its write in progress has one).
TEST_F(CodeHistoryTest, LeftoversOfCutWritesAndOnlyThoseGo) {
  const QString path = P("qz_linkcode_history.log");
  WriteAll(P("target"), "TTTTT");
  const QStringList ours = {".qz_linkcode_history_temp18c3a5b2f01.log", ".qz_linkcode_history_temp18c3a5b2f012.log"};
  auto make = [&] {
    for (const QString& name : ours) WriteAll(P(name.toUtf8().constData()), "AAAAA");
    WriteAll(P("qz_linkcode_history_temp18c3a5b2f01.log"), "not hidden");
    WriteAll(P(".qz_linkcode_history_tempXYZ.log"), "not a stamp");
    WriteAll(P(".other_temp18c3a5b2f01.log"), "another file's");
    QFile::remove(P(".qz_linkcode_history_temp1.log"));
    ASSERT_EQ(0, symlink(QFile::encodeName(P("target")).constData(),
                         QFile::encodeName(P(".qz_linkcode_history_temp1.log")).constData()));
    ASSERT_TRUE(QDir(dir_.path()).mkpath(".qz_linkcode_history_temp2.log"));
  };
  WriteAll(path, "AAAAA");
  const QStringList kept = {".other_temp18c3a5b2f01.log", ".qz_linkcode_history_temp1.log",
                            ".qz_linkcode_history_temp2.log", ".qz_linkcode_history_tempXYZ.log",
                            "qz_linkcode_history.log", "qz_linkcode_history_temp18c3a5b2f01.log", "target"};
  struct Case {
    const char* name;
    bool locked_by_another;
    std::function<void()> act;
    bool removed;
  } cases[] = {
      {"a write", false, [&] { QString e; EXPECT_TRUE(WriteCodeHistory(path, {"BBBBB"}, &e)) << e.toStdString(); },
       true},
      {"a look", false, [&] { EXPECT_EQ(2, RemoveCodeHistoryLeftovers(path)); }, true},
      {"a look while another client writes", true, [&] { EXPECT_EQ(0, RemoveCodeHistoryLeftovers(path)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    const int folder = open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    if (c.locked_by_another) {
      ASSERT_EQ(0, flock(folder, LOCK_EX));
    }
    c.act();
    close(folder);
    QStringList want = kept;
    if (!c.removed) want << ours;
    want.sort();
    QStringList entries = Entries();
    entries.sort();
    EXPECT_EQ(want, entries);
    EXPECT_EQ(QByteArray("TTTTT"), ReadAll(P("target")));
    for (const QString& name : ours) QFile::remove(P(name.toUtf8().constData()));
  }
  EXPECT_EQ(QByteArray("AAAAA\nBBBBB"), ReadAll(path));
  // Another user's file of that name stays (root alone can make one here).
  if (geteuid() == 0) {
    WriteAll(P(ours[0].toUtf8().constData()), "AAAAA");
    ASSERT_EQ(0, chown(QFile::encodeName(P(ours[0].toUtf8().constData())).constData(), 4242, 4242));
    EXPECT_EQ(0, RemoveCodeHistoryLeftovers(path));
    EXPECT_TRUE(QFile::exists(P(ours[0].toUtf8().constData())));
  }
}

// A history longer than the bound (a file from elsewhere, or years of
// codes) keeps every byte a write did not read: from the line the bound cut
// on, its bytes follow the codes as they were, and the new code stands
// between. The write cut such a file to the bound, deleting the codes past
// it and, at the next write, a code it had put past it.
TEST_F(CodeHistoryTest, AWriteKeepsWhatLiesPastTheBound) {
  QByteArray codes;  // 3,000,000 bytes: 500,000 codes
  for (int n = 0; codes.size() < 3000000; ++n) codes += NthCode(n).toLatin1() + '\n';
  const QByteArray long_line = "ABCDE\n" + QByteArray(2 << 20, 'x') + "\nQWERT";
  QByteArray binary = codes.left(kMaxCodeHistoryBytes - 3);
  for (unsigned i = 0; i < (1u << 20); ++i) binary += static_cast<char>(i * 7919u % 251u);
  // Each file's line the bound cuts begins at `at`; the new code goes there.
  struct Case {
    const char* name;
    QByteArray content;
    qint64 at;
  } cases[] = {
      {"3 MB of codes", codes, kMaxCodeHistoryBytes - kMaxCodeHistoryBytes % 6},
      {"a long line across the bound", long_line, 6},
      {"bytes of every kind past the bound", binary, kMaxCodeHistoryBytes - kMaxCodeHistoryBytes % 6},
  };
  const QString path = P("h.log");
  const QString code = "new01";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path, c.content);
    QString error;
    ASSERT_TRUE(WriteCodeHistory(path, {code}, &error)) << error.toStdString();
    QByteArray want = c.content;
    want.insert(static_cast<int>(c.at), code.toLatin1() + '\n');
    const QByteArray got = ReadAll(path);
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got);
    // The code stands across the bound now: found there, not written again.
    const ino_t written = InodeOf(path);
    ASSERT_TRUE(WriteCodeHistory(path, {code}, &error)) << error.toStdString();
    EXPECT_EQ(written, InodeOf(path));
    EXPECT_TRUE(want == ReadAll(path));
  }
  EXPECT_EQ(QStringList({"h.log"}), Entries());

  // Past 1 GiB (a sparse file here) no file is a history: left as it is.
  WriteAll(path, "ABCDE\n");
  ASSERT_EQ(0, truncate(QFile::encodeName(path).constData(), (qint64(1) << 30) + 1));
  const ino_t large = InodeOf(path);
  QString error;
  EXPECT_FALSE(WriteCodeHistory(path, {code}, &error));
  EXPECT_EQ("larger than 1 GiB, left as it is", error.toStdString());
  EXPECT_EQ(large, InodeOf(path));
  // A code it holds where the client reads needs no write.
  EXPECT_TRUE(WriteCodeHistory(path, {"ABCDE"}, &error)) << error.toStdString();
  EXPECT_EQ(QStringList({"h.log"}), Entries());
}

// A file that holds every code given already is neither locked nor
// written (a quit after the accept's write, or two clients of the same
// box): it stays as it is, duplicates and all, also while another client
// holds the folder's lock; no codes make no file. The file was rewritten
// every time, waiting for the lock first.
TEST_F(CodeHistoryTest, NothingIsWrittenWhereNothingLacks) {
  QByteArray past_bound;
  for (int n = 0; past_bound.size() < kMaxCodeHistoryBytes + 600; ++n) past_bound += NthCode(n).toLatin1() + '\n';
  struct Case {
    const char* name;
    const char* content;  // null: no file
    QStringList codes;
  } cases[] = {
      {"every code there", "AAAAA\nBBBBB\nAAAAA", {"BBBBB", "AAAAA"}},
      {"no file, no code", nullptr, {}},
      {"a code past the bound", past_bound.constData(), {NthCode(1), NthCode(174770)}},
  };
  const int folder = open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(0, flock(folder, LOCK_EX));
  const QString path = P("h.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path);
    if (c.content != nullptr) WriteAll(path, c.content);
    const ino_t before = InodeOf(path);
    QString error;
    EXPECT_TRUE(WriteCodeHistory(path, c.codes, &error)) << error.toStdString();
    EXPECT_EQ(before, InodeOf(path));
    if (c.content != nullptr) {
      EXPECT_TRUE(QByteArray(c.content) == ReadAll(path));
    }
    EXPECT_EQ(c.content != nullptr, QFile::exists(path));
  }
  close(folder);
}

// A process that ends without waiting for its history write (the quit's
// deadline) gives it the time it has, then removes its new file: the
// history stays as it was, or holds the code, and nothing else is left
// beside it. Here the write's syncs take 1 s each.
TEST_F(CodeHistoryTest, AnEndingProcessLeavesNoNewFileOfAWrite) {
  const QString path = P("h.log");
  struct Case {
    const char* name;
    int time_ms;  // given to the write once its first sync has begun
    bool written;
  } cases[] = {{"cut", 100, false}, {"in time", 30000, true}};
  struct SlowSyncs {
    SlowSyncs() { testing_sync::SetSyncDelayMs(1000); }
    ~SlowSyncs() { testing_sync::SetSyncDelayMs(0); }
  } slow;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path, "AAAAA");
    const int syncs = testing_sync::SyncsBegun();
    bool result = false;
    QString error;
    std::thread writer([&] { result = WriteCodeHistory(path, {"BBBBB"}, &error); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testing_sync::SyncsBegun() == syncs && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FinishCodeHistoryWrites(std::chrono::steady_clock::now() + std::chrono::milliseconds(c.time_ms));
    // What the process's end would leave.
    EXPECT_EQ(QStringList({"h.log"}), Entries());
    EXPECT_EQ(c.written ? QByteArray("AAAAA\nBBBBB") : QByteArray("AAAAA"), ReadAll(path));
    writer.join();
    EXPECT_EQ(c.written, result) << error.toStdString();
    EXPECT_EQ(QStringList({"h.log"}), Entries());
  }
}

}  // namespace
