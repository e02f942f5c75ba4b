// What a process leaves in its log file when its standard error goes away,
// and when a flood of lines ends in quiet, at exit or at a fatal message;
// and that a process ends cleanly while other threads keep logging.
// Each case runs the real front end in a child process started afresh (the
// log file is process-wide); the folder is made once and handed down.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/logging/debug.h"
#include "common/logging/message_logger.h"
#include "common/text/string.h"
#include "testing/vkx/exit_while_busy.h"

namespace VKX {
namespace {

constexpr char kDirVariable[] = "VKX_LOG_PROCESS_TEST_DIR";

// The parent makes the folder; the child, started afresh for the death
// test, finds it through the environment.
class LogProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* dir = getenv(kDirVariable)) {
      dir_ = dir;
      return;
    }
    char tmpl[] = "/tmp/vkx_log_process_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    owner_ = true;
    setenv(kDirVariable, dir_.c_str(), 1);
  }
  void TearDown() override {
    if (!owner_) return;
    unsetenv(kDirVariable);
    ASSERT_EQ(0, system(("rm -rf '" + dir_ + "'").c_str()));
  }
  std::string Log() const { return dir_ + "/process.log"; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }
  std::string dir_;
  bool owner_ = false;
};

// 120 lines from one place: 50 are written, 70 left out and owed.
void Flood() {
  for (int i = 0; i < 120; ++i) MessageLogger("flood.cpp", 7, "void flood()", "flood").warning("wave %d", i);
}

TEST_F(LogProcessTest, EchoToAReaderThatWentAwayNeitherEndsTheProcessNorCostsTheFileALine) {
  const std::string log = Log();
  EXPECT_EXIT(
      {
        // Standard error is a pipe whose reader has gone, under the default
        // SIGPIPE action a process starts with.
        int fds[2];
        if (pipe(fds) != 0) _exit(10);
        close(fds[0]);
        dup2(fds[1], 2);
        signal(SIGPIPE, SIG_DFL);
        MessageLogger::setLog2file(log.c_str(), -1, true);
        // Distinct places, so that no line is held back as a repeat.
        for (int i = 0; i < 200; ++i) MessageLogger("echo.cpp", 1000 + i, "void echo()", "echo").info("line %d", i);
        exit(3);
      },
      testing::ExitedWithCode(3), "");
  const std::string content = Read(log);
  EXPECT_EQ(200, Count(content, "\n"));
  for (int i = 0; i < 200; i += 37) EXPECT_EQ(1, Count(content, "] line " + std::to_string(i) + " [")) << i;
}

TEST_F(LogProcessTest, FloodThenExitLeavesTheSummary) {
  const std::string log = Log();
  EXPECT_EXIT(
      {
        MessageLogger::setLog2file(log.c_str(), -1, false);
        Flood();
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  const std::string content = Read(log);
  EXPECT_EQ(51, Count(content, "\n")) << content;  // 50 lines and the summary
  EXPECT_EQ(1, Count(content, "] wave 49 ... repeated 70 times [flood.cpp:7:flood]\n")) << content;
}

TEST_F(LogProcessTest, FloodThenFatalLeavesTheSummaryBeforeTheFatalLine) {
  const std::string log = Log();
  EXPECT_DEATH(
      {
        MessageLogger::setLog2file(log.c_str(), -1, false);
        Flood();
        MessageLogger("end.cpp", 9, "void end()", nullptr).fatal("giving up");
      },
      "");
  const std::string content = Read(log);
  const size_t summary = content.find("] wave 49 ... repeated 70 times [");
  const size_t fatal = content.find(" FATL[ ");
  ASSERT_NE(std::string::npos, summary) << content;
  ASSERT_NE(std::string::npos, fatal) << content;
  EXPECT_LT(summary, fatal);
}

std::atomic<int64_t> fakeNowMs{0};
int64_t FakeNow() { return fakeNowMs.load(); }

TEST_F(LogProcessTest, FloodThenQuietLeavesTheSummaryWhenTheSecondEnds) {
  const std::string log = Log();
  EXPECT_EXIT(
      {
        privt::setLogClockForTesting(&FakeNow);
        fakeNowMs = 5000;
        MessageLogger::setLog2file(log.c_str(), -1, false);
        Flood();
        // Nothing else is logged; the second of the flood ends.
        fakeNowMs = 6000;
        privt::wakeRepeatSummariesForTesting();
        // The summary timer writes it on its own thread; _exit skips the
        // exit flush, so only that thread can have written it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
          std::ifstream in(log);
          const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          if (content.find("wave 49 ... repeated 70 times") != std::string::npos) _exit(0);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        _exit(1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(1, Count(Read(log), "] wave 49 ... repeated 70 times ["));
}

// Lines logged in all by the threads of ExitWhileThreadsLog (a plain
// global: the threads outlive the test's frames).
std::atomic<long long> linesLogged{0};

// One of six threads that log until the process ends: thread 0 floods one
// place; the others log from many places, in the printf form (ASCII, and
// text that takes the String road), the stream form and messageOutput.
void LogUntilTheEnd(int thread) {
  for (long long n = 0;; ++n) {
    const int line = 100 + static_cast<int>(n % 5000);
    switch (thread) {
      case 0:
        MessageLogger("flood.cpp", 7, "void flood()", "flood").warning("wave %lld", n);
        break;
      case 1:
      case 2:
        MessageLogger("busy.cpp", line + thread * 10000, "void busy(int)", "busy").info("line %lld of %d", n, thread);
        break;
      case 3:
        MessageLogger("wide.cpp", line, "void wide()", nullptr).error("\xc3\xa9t\xc3\xa9 %lld", n);
        break;
      case 4:
        MessageLogger("stream.cpp", line, "void stream()", "stream").debug() << "stream" << n;
        break;
      default: {
        MessageLogContext context;
        context.file = "output.cpp";
        context.line = line;
        context.function = "void output()";
        messageOutput(VkWarningMsg, context, String::fromLatin1_helper("output"));
        break;
      }
    }
    linesLogged.fetch_add(1);
  }
}

// exit() runs the exit flush, closes the log file and destroys the
// library's statics while the threads go on logging, at several points of
// their work: the process must end with its own status every time. Each
// run is a new process; the small limit makes the file rotate meanwhile.
TEST_F(LogProcessTest, ExitWhileThreadsLogEndsCleanly) {
  const std::string log = Log();
  // A sanitizer finds a freed writer at once but makes each process slow
  // to start and to end (the leak check at exit): fewer runs there.
  ExpectCleanExitsWhileBusy(
      kUnderSanitizer ? 2 : 5, {0, 1, 30, 300, 3000, 30000}, "lines",
      [&log] {
        MessageLogger::setLog2file(log.c_str(), 64 * 1024, false);
        for (int thread = 0; thread < 6; ++thread) std::thread(&LogUntilTheEnd, thread).detach();
      },
      [](long long lines) { return linesLogged.load() >= lines; });
  std::string written = Read(log);
  for (int n = 1; n <= 5; ++n) written += Read(dir_ + "/process" + std::to_string(n) + ".log");
  EXPECT_NE(std::string::npos, written.find("] wave ")) << "the threads never reached the file";
}

}  // namespace
}  // namespace VKX
