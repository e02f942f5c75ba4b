#include "common/logging/log_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/message_logger.h"
#include "common/text/string_conversion.h"
#include "testing/child_process/forked_child.h"
#include "testing/temp_dir/temp_dir.h"

// clang says so through __has_feature, GCC through __SANITIZE_ADDRESS__.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZP_HAS_ASAN 1
#endif
#endif
#ifndef KZP_HAS_ASAN
#define KZP_HAS_ASAN 0
#endif

namespace VKX {
namespace {

String S(const std::string& s) { return String::fromUtf8_helper(s.data(), static_cast<ssize>(s.size())); }

class LogFileWriterTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.ok()); }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  testing_temp::TempDir temp_{"vkx_log_writer_"};
  std::string dir_ = temp_.path();
};

TEST_F(LogFileWriterTest, RotatesStrictlyAboveTheLimit) {
  const long long limit = 5242880;
  Write(P("qz.log"), std::string(5242780, 'a'));
  TraceApender w;
  ASSERT_TRUE(w.open(P("qz.log").c_str(), limit, false));
  w.print(S(std::string(50, 'b')), S(std::string(50, '\n')));  // exactly at the limit
  EXPECT_FALSE(Exists(P("qz1.log")));
  EXPECT_EQ(limit, static_cast<long long>(Read(P("qz.log")).size()));
  w.print(S("c"), S("\n"));  // one past it
  EXPECT_EQ(limit + 2, static_cast<long long>(Read(P("qz1.log")).size()));
  EXPECT_EQ("", Read(P("qz.log")));
  EXPECT_FALSE(Exists(P("qz2.log")));
  w.print(S("next"), S("\n"));
  EXPECT_EQ("next\n", Read(P("qz.log")));
}

TEST_F(LogFileWriterTest, BackupsShiftUpAndTheOldestGoes) {
  for (int n = 1; n <= 5; ++n) Write(P("trace" + std::to_string(n)), "backup" + std::to_string(n));
  Write(P("trace"), "current-");
  TraceApender w;
  ASSERT_TRUE(w.open(P("trace").c_str(), 4, false));
  w.print(S("x"), S("\n"));
  EXPECT_EQ("current-x\n", Read(P("trace1")));
  for (int n = 2; n <= 5; ++n) EXPECT_EQ("backup" + std::to_string(n - 1), Read(P("trace" + std::to_string(n))));
  EXPECT_EQ("", Read(P("trace")));
}

// Backup names are made from the log's own name and stay in its folder,
// whatever that name looks like. Read as a path, "~x1.log" names the home of
// a user "x1.log", and an unknown user leaves it relative to the working
// folder: HOME and the working folder point at a scratch folder of the case
// while it runs, so a misplaced backup lands where the case looks.
TEST_F(LogFileWriterTest, BackupsStayBesideTheLogWhateverItsName) {
  struct Case {
    const char* log;
    const char* backup1;
    const char* backup2;
  };
  const Case kCases[] = {
      {"~x.log", "~x1.log", "~x2.log"},
      {"~", "~1", "~2"},
      {"~.log", "~1.log", "~2.log"},
  };
  const std::string elsewhere = P("elsewhere");
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  const char* oldHome = getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  char oldCwd[4096];
  ASSERT_NE(nullptr, getcwd(oldCwd, sizeof(oldCwd)));
  setenv("HOME", elsewhere.c_str(), 1);
  ASSERT_EQ(0, chdir(elsewhere.c_str()));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.log);
    Write(P(c.log), "first\n");
    {
      TraceApender w;
      ASSERT_TRUE(w.open(P(c.log).c_str(), 4, false));
      w.print(S("second"), S("\n"));  // past the limit: rotates
      w.print(S("third"), S("\n"));   // again: backup 1 moves up to 2
    }
    EXPECT_EQ("", Read(P(c.log)));
    EXPECT_EQ("third\n", Read(P(c.backup1)));
    EXPECT_EQ("first\nsecond\n", Read(P(c.backup2)));
  }
  EXPECT_EQ(0, chdir(oldCwd));
  if (oldHome != nullptr) {
    setenv("HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  EXPECT_EQ(0, rmdir(elsewhere.c_str())) << "a backup went outside the log's folder";
}

TEST_F(LogFileWriterTest, SecondOpenKeepsTheFirstFile) {
  TraceApender w;
  ASSERT_TRUE(w.open(P("a.log").c_str(), -1, false));
  EXPECT_TRUE(w.open(P("a.log").c_str(), 10, false));
  EXPECT_FALSE(w.open(P("b.log").c_str(), 10, false));
  w.print(S("line"), S("\n"));
  EXPECT_EQ("line\n", Read(P("a.log")));
  EXPECT_FALSE(Exists(P("b.log")));
  // A negative limit never rotates.
  for (int i = 0; i < 100; ++i) w.print(S("0123456789"), S("\n"));
  EXPECT_FALSE(Exists(P("a1.log")));
}

TEST_F(LogFileWriterTest, SecondWriterOnTheSameFileAppendsInsteadOfOverwriting) {
  Write(P("two.log"), "old\n");
  TraceApender a;
  TraceApender b;  // another process's writer, opened at the same end
  ASSERT_TRUE(a.open(P("two.log").c_str(), -1, false));
  ASSERT_TRUE(b.open(P("two.log").c_str(), -1, false));
  for (int i = 0; i < 3; ++i) {
    a.print(S("a"), S(std::to_string(i) + "\n"));
    b.print(S("b"), S(std::to_string(i) + "\n"));
  }
  EXPECT_EQ("old\na0\nb0\na1\nb1\na2\nb2\n", Read(P("two.log")));
}

TEST_F(LogFileWriterTest, RefusesSymbolicLinks) {
  Write(P("victim"), "keep");
  ASSERT_EQ(0, symlink(P("victim").c_str(), P("l.log").c_str()));
  TraceApender w;
  EXPECT_FALSE(w.open(P("l.log").c_str(), 10, false));
  w.print(S("x"), S("\n"));
  EXPECT_EQ("keep", Read(P("victim")));
  // A planted backup link is replaced, not written through.
  TraceApender v;
  ASSERT_EQ(0, symlink(P("victim").c_str(), P("m1.log").c_str()));
  ASSERT_TRUE(v.open(P("m.log").c_str(), 3, false));
  v.print(S("hello"), S("\n"));
  EXPECT_EQ("keep", Read(P("victim")));
  EXPECT_EQ("hello\n", Read(P("m1.log")));
}

// Lines of 8 threads through rotations: no line lost, torn or doubled, and
// every backup over the limit by its last line only, the one that crossed it
// (written after every line counted before it). Each thread's lines have a
// length of their own, so that a line landing after the crossing one would
// leave more than that line beyond the limit. Many short rounds, each with
// four or five rotations that the backups all keep.
TEST_F(LogFileWriterTest, NothingLostUnderSeveralThreads) {
  const size_t kLimit = 2000;
  const int kThreads = 8;
  const int kLines = 20;  // about 10 KB a round: four or five rotations
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const std::string base = "mt" + std::to_string(round) + "-";
    TraceApender w;
    ASSERT_TRUE(w.open(P(base + ".log").c_str(), static_cast<long long>(kLimit), false));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&w, &ready, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        for (int i = 0; i < kLines; ++i) {
          w.print(S("t" + std::to_string(t) + " l" + std::to_string(i)), S(std::string(30 + 7 * t, '.') + "\n"));
        }
      });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> lines;
    int rotated = 0;
    for (int n = 0; n <= 5; ++n) {
      const std::string name = base + (n == 0 ? std::string() : std::to_string(n)) + ".log";
      SCOPED_TRACE(name);
      const std::string content = Read(P(name));
      size_t start = 0;
      size_t lastLine = 0;
      for (size_t nl = content.find('\n'); nl != std::string::npos; nl = content.find('\n', start)) {
        const std::string line = content.substr(start, nl - start);
        const size_t dots = line.size() - line.find('.');
        ASSERT_EQ(30 + 7 * static_cast<size_t>(std::stoi(line.substr(1))), dots) << line;
        ASSERT_EQ(std::string(dots, '.'), line.substr(line.size() - dots)) << line;
        ASSERT_TRUE(lines.insert(line).second) << line;
        lastLine = nl + 1 - start;
        start = nl + 1;
      }
      ASSERT_EQ(start, content.size());
      if (n == 0) {
        ASSERT_LE(content.size(), kLimit);
      } else if (!content.empty()) {
        ++rotated;
        ASSERT_GT(content.size(), kLimit);
        ASSERT_LE(content.size() - lastLine, kLimit);
      }
    }
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
    ASSERT_GE(rotated, 4);
  }
}

TEST_F(LogFileWriterTest, EveryLineReachesTheFileInOrderWithoutLimit) {
  TraceApender w;
  ASSERT_TRUE(w.open(P("all.log").c_str(), -1, false));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < 500; ++i) w.print(S(std::to_string(t)), S(" " + std::to_string(i) + "\n"));
    });
  }
  for (auto& th : threads) th.join();
  const std::string content = Read(P("all.log"));
  std::vector<int> next(4, 0);
  size_t start = 0;
  int count = 0;
  for (size_t nl = content.find('\n'); nl != std::string::npos; nl = content.find('\n', start)) {
    const int t = std::stoi(content.substr(start, 1));
    EXPECT_EQ(next[t], std::stoi(content.substr(start + 2, nl - start - 2)));
    ++next[t];
    ++count;
    start = nl + 1;
  }
  EXPECT_EQ(2000, count);
}

// write(2) calls of this process so far (the kernel's per-process count).
long long WriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

TEST_F(LogFileWriterTest, OneWritePerLine) {
#if defined(__SANITIZE_ADDRESS__) || KZP_HAS_ASAN
  GTEST_SKIP() << "the sanitizer runtime makes write calls of its own, which the process-wide count includes";
#endif
  TraceApender w;
  ASSERT_TRUE(w.open(P("w.log").c_str(), -1, false));
  const long long before = WriteCalls();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 50; ++i) w.print(S("head "), S(std::string(200, 'x') + "\n"));
  EXPECT_EQ(50, WriteCalls() - before);
}

TEST_F(LogFileWriterTest, FailedBackupCopyKeepsTheLog) {
  // Backup 1 cannot be written (a directory holds its name): the log is not
  // deleted and no line is lost; the failed rotation is said on standard
  // error.
  ASSERT_EQ(0, mkdir(P("k1.log").c_str(), 0700));
  ASSERT_EQ(0, mkdir(P("k1.log/sub").c_str(), 0700));
  Write(P("k2.log"), "older");
  TraceApender w;
  ASSERT_TRUE(w.open(P("k.log").c_str(), 4, false));
  testing::internal::CaptureStderr();
  w.print(S("one"), S("\n"));
  w.print(S("two"), S("\n"));
  EXPECT_EQ("delete log failed!\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("one\ntwo\n", Read(P("k.log")));
  // Every line tries again; the other backups do not move up meanwhile.
  EXPECT_EQ("older", Read(P("k2.log")));
  EXPECT_FALSE(Exists(P("k3.log")));
}

// The log's folder takes no rename (read-only here; an immutable folder
// acts alike): every rotation tried leaves the log where it is, with all its
// lines, and says "delete log failed!" on standard error, which nothing did.
// The folder is made read-only in a private mount namespace, with the log a
// writable file mounted into it; skipped where no namespace can be made.
TEST_F(LogFileWriterTest, RotationThatCannotMoveTheLogSaysSoEachTime) {
  const std::string logs = P("logs");
  ASSERT_EQ(0, mkdir(logs.c_str(), 0755));
  Write(logs + "/k.log", "");
  Write(P("k.log"), "zero\n");  // the log's bytes, mounted over logs/k.log
  const std::string err = P("stderr.txt");
  const int status = testing_child::RunInPrivateMountNamespace([&] {
    if (mount(logs.c_str(), logs.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, logs.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 ||
        mount(P("k.log").c_str(), (logs + "/k.log").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return testing_child::kNoNamespace;
    }
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) != 2) return 2;
    TraceApender w;
    if (!w.open((logs + "/k.log").c_str(), 5, false)) return 3;
    w.print(S("one"), S("\n"));  // past the limit: the first rotation tried
    w.print(S("two"), S("\n"));  // still past it: tried again
    return 0;
  });
  if (status == testing_child::kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(0, status);
  EXPECT_EQ("delete log failed!\ndelete log failed!\n", Read(err));
  EXPECT_EQ("zero\none\ntwo\n", Read(P("k.log")));
  EXPECT_FALSE(Exists(logs + "/k1.log"));
}

// A line cut short by the file-size limit lands part of its bytes: the
// writer's count takes them in, so the size that decides the rotation stays
// the file's. It counted nothing of such a line and rotated too late.
TEST_F(LogFileWriterTest, SizeCountsTheBytesOfALineCutShort) {
  struct Case {
    const char* name;
    long long maxSize;
    const char* last;  // after the limit is lifted: takes the file past maxSize
  };
  const Case cases[] = {
      {"line within the limit", 45, "0123456789abcde\n"},  // 30 + 16 > 45
      {"line that crosses the limit", 25, "z\n"},           // 30 + 2 > 25
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = P("cut" + std::to_string(n++) + ".log");
    const std::string got = testing_child::TextFromChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit r;
      getrlimit(RLIMIT_FSIZE, &r);
      const rlim_t unlimited = r.rlim_cur;
      r.rlim_cur = 30;
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) return std::string("no limit");
      TraceApender w;
      if (!w.open(log.c_str(), c.maxSize, false)) return std::string("not open");
      w.print(S("0123456789abcdefghi"), S("\n"));  // 20 bytes
      w.print(S("jklmnopqrstuvwxyz01"), S("\n"));  // 10 of 20 land
      r.rlim_cur = unlimited;
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) return std::string("limit kept");
      w.print(S(c.last), S(""));
      return std::string("done");
    });
    ASSERT_EQ("done", got);
    const std::string before = "0123456789abcdefghi\njklmnopqrs";
    EXPECT_EQ(before + c.last, Read(log.substr(0, log.size() - 4) + "1.log"));
    EXPECT_EQ("", Read(log));
  }
}

TEST_F(LogFileWriterTest, LogRemovedFromUnderTheWriterKeepsTheBackupsAndStartsAgain) {
  // Someone removes the open log: the lines written since cannot reach a
  // backup, the backups stay as they are and the log starts again at its name.
  for (int n = 1; n <= 5; ++n) Write(P("g" + std::to_string(n) + ".log"), "backup" + std::to_string(n));
  TraceApender w;
  ASSERT_TRUE(w.open(P("g.log").c_str(), 10, false));
  ASSERT_EQ(0, unlink(P("g.log").c_str()));
  w.print(S("one-one"), S("\n"));
  w.print(S("two-two"), S("\n"));  // past the limit
  w.print(S("three"), S("\n"));
  for (int n = 1; n <= 5; ++n) EXPECT_EQ("backup" + std::to_string(n), Read(P("g" + std::to_string(n) + ".log")));
  EXPECT_EQ("three\n", Read(P("g.log")));
  // From then on it rotates as before.
  w.print(S("four"), S("\n"));
  EXPECT_EQ("three\nfour\n", Read(P("g1.log")));
  EXPECT_EQ("backup1", Read(P("g2.log")));
  EXPECT_EQ("backup4", Read(P("g5.log")));
}

TEST_F(LogFileWriterTest, SetLog2fileLandsInTheSharedFolder) {
  setenv("BEAMORA_SHARED_DIR", dir_.c_str(), 1);
  MessageLogger::setLog2file("//Users//Shared//qz_kzpc_sdk.log", 5242880, false);
  VKX_LOGGER("kzpc_session").info("hello %d", 1);
  const std::string content = Read(P("qz_kzpc_sdk.log"));
  EXPECT_NE(std::string::npos, content.find(" INFO[kzpc_session ")) << content;
  EXPECT_NE(std::string::npos, content.find("] hello 1 [log_file_writer_test.cpp:")) << content;
  installMessageHandler(&defaultMessageHandler);
  unsetenv("BEAMORA_SHARED_DIR");
}

std::vector<std::string>* g_warnings = nullptr;
void CollectWarning(VkLoggingMessageType type, const MessageLogContext&, const String& text) {
  if (type == VkWarningMsg && g_warnings != nullptr) g_warnings->push_back(text.toUtf8().constData());
}

// A new log is private to the user (0600 under the umask; it was 0644), and
// a log that cannot be opened says so as a warning that names it and why
// (nothing was said).
TEST_F(LogFileWriterTest, NewLogIsPrivateAndOneThatCannotBeOpenedSaysWhy) {
  const mode_t old_mask = umask(022);
  {
    TraceApender w;
    EXPECT_TRUE(w.open(P("new.log").c_str(), -1, false));
  }
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(0, stat(P("new.log").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  Write(P("victim"), "keep");
  ASSERT_EQ(0, symlink(P("victim").c_str(), P("link.log").c_str()));
  ASSERT_EQ(0, mkfifo(P("fifo.log").c_str(), 0600));
  ASSERT_EQ(0, mkdir(P("folder.log").c_str(), 0700));
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"link.log", "a symbolic link"},
      {"fifo.log", "not a regular file"},
      {"folder.log", "Is a directory"},
      {"missing/x.log", "No such file or directory"},
  };
  std::vector<std::string> warnings;
  g_warnings = &warnings;
  const VkLogMessageHandler previous = installMessageHandler(&CollectWarning);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    warnings.clear();
    TraceApender w;
    EXPECT_FALSE(w.open(P(c.name).c_str(), -1, false));
    EXPECT_EQ(std::vector<std::string>({"log file " + P(c.name) + " not opened: " + c.why}), warnings);
  }
  installMessageHandler(previous);
  g_warnings = nullptr;
  EXPECT_EQ("keep", Read(P("victim")));
}

// A write that fails (here at the file-size limit, as on a full disk) says
// so once on standard error, naming the log and why; the lines after it
// fail as quietly as before. Nothing was said.
TEST_F(LogFileWriterTest, AFailedWriteSaysSoOnceOnStandardError) {
  const std::string log = P("full.log");
  // Standard error: a pipe, which the file-size limit does not cut.
  const std::string got = testing_child::TextFromChild([&] {
    int err[2];
    if (pipe(err) != 0 || dup2(err[1], 2) != 2) return std::string("no stderr");
    close(err[1]);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = 10;
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) return std::string("no limit");
    TraceApender w;
    if (!w.open(log.c_str(), -1, false)) return std::string("not open");
    w.print(S("0123456789abcdefghi"), S("\n"));  // 10 of 20 land
    w.print(S("two"), S("\n"));
    w.print(S("three"), S("\n"));
    close(2);
    std::string said;
    char buf[4096];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof(buf))) > 0) said.append(buf, static_cast<size_t>(n));
    return said;
  });
  EXPECT_EQ("log file " + log + " not written: File too large\n", got);
  EXPECT_EQ("0123456789", Read(log));
}

void LogAfterExit() { VKX_LOGGER("late").info("after the writer %s", "ended"); }

TEST_F(LogFileWriterTest, LinesAfterTheWriterEndedGoToStderr) {
  const std::string dir = dir_;
  EXPECT_EXIT(
      {
        // Registered before the writer exists, so it runs after the writer
        // was destroyed at exit.
        atexit(&LogAfterExit);
        setenv("BEAMORA_SHARED_DIR", dir.c_str(), 1);
        MessageLogger::setLog2file("//Users//Shared//late.log", -1, false);
        VKX_LOGGER("late").info("before exit");
        exit(0);
      },
      testing::ExitedWithCode(0), "INFO\\[late [0-9]+:0x[0-9a-f]+\\] after the writer ended");
}

}  // namespace
}  // namespace VKX
