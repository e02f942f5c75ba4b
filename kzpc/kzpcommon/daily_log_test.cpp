#include "kzpc/kzpcommon/daily_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir/temp_dir.h"
#include "testing/watchdog/finish_within.h"

namespace {

time_t g_fake_now = 0;
time_t FakeNow() { return g_fake_now; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The writer is process-wide: one fixture owns it, in a temporary folder
// that is also the working directory (for ./error.log).
class DailyLogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    ASSERT_TRUE(cwd_.ok());
    setenv("TZ", "CST-8", 1);  // UTC+8: the local date turns with the log day
    tzset();
    log_set_time_source_ForTesting(&FakeNow);
  }
  void TearDown() override {
    log_stop();
    close_log_file();
    log_set_time_source_ForTesting(nullptr);
  }
  testing_temp::TempDir temp_{"kzp_daily_log_"};
  std::string dir_ = temp_.path();
  testing_temp::ScopedWorkingDir cwd_{dir_};
};

TEST_F(DailyLogTest, StoppedWriterDiscards) {
  g_fake_now = 1440633600;  // 2015-08-27 00:00 UTC
  EXPECT_EQ(0, log_log(4, "f", 1, "nothing %d", 1));
  { KZP_LOG(ERROR) << "also nothing"; }
  EXPECT_STREQ("", log_current_file_name());
}

TEST_F(DailyLogTest, LevelFilterLineFormatAndDailyRollover) {
  g_fake_now = 1440633600 + 3600;  // 2015-08-27 01:00 UTC, 09:00 local
  ASSERT_EQ(0, log_start(3, 2, dir_.c_str(), "rt"));
  std::string first = dir_ + "/rt_20150827_03";
  EXPECT_EQ(first, log_current_file_name());
  for (int level = 0; level <= 5; ++level) log_log(level, "fn", 7, "level %d 100%%", level);
  { LogStream(3, "streamfn", 42).stream() << "raw 50% text"; }
  std::string text = ReadFile(first);
  EXPECT_EQ(std::string::npos, text.find("level 0")) << text;
  EXPECT_EQ(std::string::npos, text.find("level 1")) << text;
  EXPECT_NE(std::string::npos, text.find(" I [fn:7   ]level 2 100%\n")) << text;
  EXPECT_NE(std::string::npos, text.find(" E [fn:7   ]level 4 100%\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("level 5")) << text;
  EXPECT_NE(std::string::npos, text.find(" W [streamfn:42  ]raw 50% text\n")) << text;

  // The day counts at UTC+8: 16:00 UTC starts the next day's file, named with
  // the local date.
  g_fake_now = 1440633600 + 16 * 3600 - 1;
  log_log(2, "fn", 1, "before");
  EXPECT_EQ(first, log_current_file_name());
  g_fake_now = 1440633600 + 16 * 3600;
  log_log(2, "fn", 1, "after");
  EXPECT_EQ(dir_ + "/rt_20150828_03", std::string(log_current_file_name()));
  EXPECT_NE(std::string::npos, ReadFile(log_current_file_name()).find("after"));
  EXPECT_EQ(std::string::npos, ReadFile(first).find("after"));
}

TEST_F(DailyLogTest, MissingDirectoryRecordsErrorAndRetries) {
  g_fake_now = 1440633600;
  std::string missing = dir_ + "/no/such";
  EXPECT_NE(0, log_start(1, 1, missing.c_str(), "rt"));
  EXPECT_NE(std::string::npos, ReadFile("./error.log").find("call open_log_file: error[")) << ReadFile("./error.log");
  EXPECT_NE(0, log_log(2, "fn", 1, "lost"));  // tries to open again
  EXPECT_NE(std::string::npos, ReadFile("./error.log").find("open_log_file:120 openfile:["));
  ASSERT_EQ(0, mkdir((dir_ + "/no").c_str(), 0700));
  ASSERT_EQ(0, mkdir(missing.c_str(), 0700));
  EXPECT_EQ(0, log_log(2, "fn", 1, "found"));
  EXPECT_NE(std::string::npos, ReadFile(log_current_file_name()).find("found"));
}

// The stop leaves the file open and the writer's lock usable: closing after
// it, a line after it and a new start all work (the thread sanitizer reports
// any use of a lock that was destroyed).
TEST_F(DailyLogTest, CloseAfterStopAndStartAgain) {
  g_fake_now = 1440633600;
  ASSERT_EQ(0, log_start(2, 1, dir_.c_str(), "rt"));
  const std::string file = log_current_file_name();
  EXPECT_EQ(0, log_log(2, "fn", 1, "first"));
  EXPECT_EQ(0, log_stop());
  EXPECT_EQ(file, log_current_file_name());  // still open
  EXPECT_EQ(0, close_log_file());
  EXPECT_STREQ("", log_current_file_name());
  EXPECT_EQ(0, log_log(2, "fn", 1, "stopped"));
  EXPECT_EQ(0, log_stop());
  ASSERT_EQ(0, log_start(2, 1, dir_.c_str(), "rt"));
  EXPECT_EQ(0, log_log(2, "fn", 1, "second"));
  const std::string text = ReadFile(file);
  EXPECT_NE(std::string::npos, text.find("first")) << text;
  EXPECT_EQ(std::string::npos, text.find("stopped")) << text;
  EXPECT_NE(std::string::npos, text.find("second")) << text;
}

// Logging threads against the stop and the close: a line is written whole
// or dropped, none lands after log_stop has returned, and none opens the
// file again after close_log_file (the thread sanitizer checks the flags
// the threads read while the stop writes them).
TEST_F(DailyLogTest, LinesRacingTheStopAreWholeOrDropped) {
  g_fake_now = 1440633600;
  ASSERT_EQ(0, log_start(1, 1, dir_.c_str(), "rt"));
  const std::string file = log_current_file_name();
  const std::string payload(300, 'x');
  constexpr int kThreads = 8;
  std::atomic<int> lines{0};
  std::atomic<bool> stopped{false};
  std::string atStop;
  testing_watchdog::FinishWithin(std::chrono::seconds(120), "logging against log_stop", [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Goes on past the stop for a while, so that lines race it.
        for (int n = 0, after = 0; after < 200; ++n) {
          if (stopped.load()) ++after;
          log_log(2, "w", t, "t%d n%d %s", t, n, payload.c_str());
          lines.fetch_add(1);
        }
      });
    }
    while (lines.load() < 100 * kThreads) std::this_thread::yield();
    log_stop();
    close_log_file();
    atStop = ReadFile(file);
    stopped.store(true);
    for (std::thread& th : threads) th.join();
  });
  EXPECT_STREQ("", log_current_file_name());
  const std::string text = ReadFile(file);
  EXPECT_EQ(atStop, text) << "lines written after the stop";
  std::istringstream in(text);
  int whole = 0;
  for (std::string line; std::getline(in, line);) {
    ++whole;
    ASSERT_GE(line.size(), payload.size());
    EXPECT_EQ(payload, line.substr(line.size() - payload.size())) << line;
    EXPECT_NE(std::string::npos, line.find(" I [w:")) << line;
  }
  EXPECT_GE(whole, 1);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
}

}  // namespace
