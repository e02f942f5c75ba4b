#include "app/log4z/log4z.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/log4z/app_log.h"
#include "testing/child_process/forked_child.h"
#include "testing/log_lines/log_lines.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/watchdog/finish_within.h"
#include "testing/watchdog/flag.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// 2026-03-01 23:59:59.500 local time, in ms since the epoch.
int64_t LocalMs(int year, int mon, int day, int h, int m, int s, int ms) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000 + ms;
}

class Log4zTest : public ::testing::Test {
 protected:
  Log4zOptions Options() {
    Log4zOptions o;
    o.dir = dir_.path();
    o.clock_ms = [this] { return now_.load(); };
    return o;
  }
  testing_temp::TempDir dir_{"log4z_test_"};
  std::atomic<int64_t> now_{LocalMs(2026, 3, 1, 23, 59, 59, 500)};
};

TEST_F(Log4zTest, OneFilePerDayWithTimeAndLevel) {
  ILog4zManager log(Options());
  ASSERT_TRUE(log.Start());
  EXPECT_FALSE(log.Start());
  EXPECT_TRUE(log.PushLog(0, LOG_LEVEL_DEBUG, "[pc_ui] first"));
  now_ = LocalMs(2026, 3, 2, 0, 0, 0, 7);
  EXPECT_TRUE(log.PushLog(0, LOG_LEVEL_WARN, "[pc_ui] second"));
  log.Flush();

  std::vector<std::string> day1 = ReadLines(dir_.path() + "/qz_ui_2026-03-01.log");
  std::vector<std::string> day2 = ReadLines(dir_.path() + "/qz_ui_2026-03-02.log");
  ASSERT_EQ(1u, day1.size());
  ASSERT_EQ(1u, day2.size());
  EXPECT_EQ("2026-03-01 23:59:59.500 DEBUG [pc_ui] first", day1[0]);
  EXPECT_EQ("2026-03-02 00:00:00.007 WARN [pc_ui] second", day2[0]);

  struct stat st;
  ASSERT_EQ(0, stat((dir_.path() + "/qz_ui_2026-03-01.log").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  log.Stop();
  log.Stop();  // second stop is harmless
}

TEST_F(Log4zTest, LinesBeforeStartAndAfterStopReachTheFile) {
  ILog4zManager log(Options());
  EXPECT_TRUE(log.PushLog(0, LOG_LEVEL_DEBUG, "early"));
  ASSERT_TRUE(log.Start());
  log.Stop();  // writes what was queued before joining
  EXPECT_TRUE(log.PushLog(0, LOG_LEVEL_DEBUG, "late"));
  ASSERT_TRUE(log.Start());
  log.Stop();
  std::vector<std::string> lines = ReadLines(log.FilePathFor(now_));
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("early"));
  EXPECT_NE(std::string::npos, lines[1].find("late"));
}

TEST_F(Log4zTest, DropsOtherLoggersLowLevelsAndOverflow) {
  Log4zOptions o = Options();
  o.min_level = LOG_LEVEL_WARN;
  o.max_queued = 2;
  ILog4zManager log(o);
  EXPECT_FALSE(log.PushLog(1, LOG_LEVEL_WARN, "other logger"));
  EXPECT_FALSE(log.PushLog(0, LOG_LEVEL_DEBUG, "too low"));
  EXPECT_FALSE(log.PushLog(0, LOG_LEVEL_WARN, nullptr));
  EXPECT_TRUE(log.PushLog(0, LOG_LEVEL_WARN, "a"));
  EXPECT_TRUE(log.PushLog(0, LOG_LEVEL_WARN, "b"));
  EXPECT_FALSE(log.PushLog(0, LOG_LEVEL_WARN, "c"));
  EXPECT_EQ(1u, log.dropped());
  ASSERT_TRUE(log.Start());
  log.Stop();
  EXPECT_EQ(2u, ReadLines(log.FilePathFor(now_)).size());
}

TEST_F(Log4zTest, ConfigureOnlyWhileStopped) {
  testing_temp::TempDir other("log4z_test_");
  ILog4zManager log(Options());
  EXPECT_TRUE(log.Configure(other.path(), LOG_LEVEL_WARN));
  EXPECT_FALSE(log.PushLog(0, LOG_LEVEL_DEBUG, "dropped"));
  EXPECT_TRUE(log.PushLog(0, LOG_LEVEL_WARN, "kept"));
  ASSERT_TRUE(log.Start());
  EXPECT_FALSE(log.Configure(dir_.path(), LOG_LEVEL_DEBUG));
  log.Stop();
  EXPECT_EQ(0u, log.FilePathFor(now_).rfind(other.path() + "/qz_ui_", 0));
  EXPECT_EQ(1u, ReadLines(log.FilePathFor(now_)).size());
}

TEST_F(Log4zTest, ManyThreadsLoseNoLine) {
  ILog4zManager log(Options());
  ASSERT_TRUE(log.Start());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 500; ++i) log.PushLog(0, LOG_LEVEL_DEBUG, ("t" + std::to_string(t) + " " + std::to_string(i)).c_str());
    });
  }
  for (std::thread& th : threads) th.join();
  log.Stop();
  EXPECT_EQ(2000u, ReadLines(log.FilePathFor(now_)).size());
}

// A day's file is used only as a regular file of its own name: a link there
// is not followed (its target was appended to), a FIFO is not waited for
// (the writer waited for a reader for ever, and so did Flush and Stop), and
// the file that cannot be opened is named once with the reason, however many
// lines meet it.
TEST_F(Log4zTest, DayFileThatIsALinkOrFifoIsLeftAloneAndSaidOnce) {
  const std::string victim = dir_.path() + "/victim";
  std::ofstream(victim) << "keep\n";
  struct Case {
    const char* name;
    std::function<int(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"link", [&](const std::string& at) { return symlink(victim.c_str(), at.c_str()); }, "a symbolic link"},
      {"fifo", [](const std::string& at) { return mkfifo(at.c_str(), 0600); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_temp::TempDir dir("log4z_test_");
    Log4zOptions o = Options();
    o.dir = dir.path();
    ILog4zManager log(o);
    const std::string day = log.FilePathFor(now_);
    ASSERT_EQ(0, c.make(day));
    testing_log::LogLines lines;
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "the application log's writer", [&] {
      ASSERT_TRUE(log.Start());
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(log.PushLog(0, LOG_LEVEL_DEBUG, "[pc_ui] line"));
      log.Flush();
      log.Stop();
    });
    EXPECT_EQ(1, lines.Count("application log " + day + " not opened: " + c.why, 3));
    EXPECT_EQ(1, lines.Count("application log ")) << lines.Count("");
    struct stat st;
    ASSERT_EQ(0, lstat(day.c_str(), &st));
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
  EXPECT_EQ(std::vector<std::string>({"keep"}), ReadLines(victim));
}

// The writer held inside the native log, which it tells that a day's file
// is a FIFO (as a disk that does not answer would hold it), until let go.
testing_watchdog::Flag g_writer_held;
testing_watchdog::Flag g_writer_let_go;
void HoldTheWriter(VKX::VkLoggingMessageType, const VKX::MessageLogContext&, const VKX::String&) {
  g_writer_held.Set();
  g_writer_let_go.Wait(std::chrono::seconds(60));
}

// A flush given an end returns then, saying that lines are still waiting,
// while the writer is held; once the writer goes on it says they are
// written.
TEST_F(Log4zTest, AFlushWithAnEndReturnsThenWhileTheWriterIsHeld) {
  ILog4zManager log(Options());
  ASSERT_EQ(0, mkfifo(log.FilePathFor(now_).c_str(), 0600));
  struct Held {
    VKX::VkLogMessageHandler previous = VKX::installMessageHandler(&HoldTheWriter);
    ~Held() {
      g_writer_let_go.Set();
      VKX::installMessageHandler(previous);
    }
  } held;
  ASSERT_TRUE(log.Start());
  EXPECT_TRUE(log.PushLog(0, LOG_LEVEL_DEBUG, "[pc_ui] meets the FIFO"));
  ASSERT_TRUE(g_writer_held.Wait());
  EXPECT_TRUE(log.PushLog(0, LOG_LEVEL_DEBUG, "[pc_ui] waits"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  EXPECT_FALSE(log.Flush(until));
  EXPECT_GE(std::chrono::steady_clock::now(), until);
  g_writer_let_go.Set();
  EXPECT_TRUE(log.Flush(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  log.Stop();
}

// A write that fails (the file-size limit here, a full disk in use) names
// the file and the reason once; nothing was said.
TEST_F(Log4zTest, AFailedWriteIsSaidOnce) {
  const std::string got = testing_child::TextFromChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = 40;
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) return std::string("no limit");
    testing_log::LogLines lines;
    ILog4zManager log(Options());
    if (!log.Start()) return std::string("not started");
    for (int i = 0; i < 3; ++i) log.PushLog(0, LOG_LEVEL_DEBUG, "[pc_ui] a line of some thirty bytes");
    log.Stop();
    return std::to_string(lines.Count("application log " + log.FilePathFor(now_) + " not written: File too large", 3)) +
           " of " + std::to_string(lines.Count("application log "));
  });
  EXPECT_EQ("1 of 1", got);
}

TEST(AppLogTest, LineFormAndLengthLimit) {
  EXPECT_EQ("[pc_ui] loadFinished ( web_view.cpp ) : 42",
            AppLogComposeForTesting("/src/app/no_stream_projection_dialog/web_view.cpp", 42, "loadFinished"));
  std::string longer(5000, 'x');
  std::string line = AppLogComposeForTesting("a.cpp", 1, longer.c_str());
  EXPECT_EQ(2047u, line.size());
  EXPECT_EQ("[pc_ui] xxx", line.substr(0, 11));
}

}  // namespace
