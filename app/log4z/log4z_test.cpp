#include "app/log4z/log4z.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/log4z/app_log.h"
#include "testing/temp_dir/temp_dir.h"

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

TEST(AppLogTest, LineFormAndLengthLimit) {
  EXPECT_EQ("[pc_ui] loadFinished ( web_view.cpp ) : 42",
            AppLogComposeForTesting("/src/app/no_stream_projection_dialog/web_view.cpp", 42, "loadFinished"));
  std::string longer(5000, 'x');
  std::string line = AppLogComposeForTesting("a.cpp", 1, longer.c_str());
  EXPECT_EQ(2047u, line.size());
  EXPECT_EQ("[pc_ui] xxx", line.substr(0, 11));
}

}  // namespace
