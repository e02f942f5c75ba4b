#include "common/logging/repeat_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VKX {
namespace {

MessageLogContext Place(int line, const char* category = nullptr) {
  MessageLogContext c;
  c.file = "a.cpp";
  c.line = line;
  c.function = "void f()";
  c.category = category;
  return c;
}

// Feeds `n` lines from one place at `t`, `t + step`, ...: how many were
// admitted, and the summaries that came due meanwhile.
struct Fed {
  int admitted = 0;
  int floodsStarted = 0;
  std::vector<std::string> summaries;
};
std::vector<std::string> Texts(const std::vector<RepeatLimiter::Summary>& due) {
  std::vector<std::string> out;
  for (const auto& s : due) out.push_back(RepeatLimiter::summaryText(s));
  return out;
}
Fed Feed(RepeatLimiter* limiter, const MessageLogContext& place, int n, int64_t t, int64_t step, int type = 4) {
  Fed run;
  for (int i = 0; i < n; ++i) {
    std::vector<RepeatLimiter::Summary> due;
    bool floodStarted = false;
    const std::string text = "line " + std::to_string(i);
    if (limiter->admit(type, place, text.data(), text.size(), t + step * i, &due, &floodStarted)) {
      ++run.admitted;
    }
    if (floodStarted) ++run.floodsStarted;
    for (const std::string& text : Texts(due)) run.summaries.push_back(text);
  }
  return run;
}

TEST(RepeatLimiterTest, FloodFromOnePlaceIsCutToFiftyASecondAndCounted) {
  RepeatLimiter limiter;
  // 1,000 lines in 0.5 s: the first 50 pass.
  Fed burst = Feed(&limiter, Place(10), 1000, 0, 0);
  EXPECT_EQ(50, burst.admitted);
  EXPECT_TRUE(burst.summaries.empty());
  // The next line after the second: the count of the rest comes first, once,
  // with the last line that was written.
  Fed next = Feed(&limiter, Place(10), 1, 1000, 0);
  EXPECT_EQ(1, next.admitted);
  EXPECT_EQ((std::vector<std::string>{"line 49 ... repeated 950 times"}), next.summaries);
  Fed later = Feed(&limiter, Place(10), 10, 1500, 10);
  EXPECT_EQ(10, later.admitted);
  EXPECT_TRUE(later.summaries.empty());
}

// The look ahead says what the next line's admit would say, and counts
// nothing itself.
TEST(RepeatLimiterTest, WouldAdmitForetellsTheNextLineWithoutCountingIt) {
  RepeatLimiter limiter;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(limiter.wouldAdmit(4, Place(20), 0));  // never seen
  Fed first = Feed(&limiter, Place(20), 49, 0, 0);
  EXPECT_EQ(49, first.admitted);
  EXPECT_TRUE(limiter.wouldAdmit(4, Place(20), 10));
  EXPECT_EQ(1, Feed(&limiter, Place(20), 1, 10, 0).admitted);  // the 50th
  EXPECT_FALSE(limiter.wouldAdmit(4, Place(20), 20));
  EXPECT_TRUE(limiter.wouldAdmit(3, Place(20), 20));  // another type is another place
  EXPECT_TRUE(limiter.wouldAdmit(4, Place(21), 20));
  EXPECT_TRUE(limiter.wouldAdmit(4, Place(20), 1000));  // its second is over
  // The lines left out are still counted by admit alone.
  Fed rest = Feed(&limiter, Place(20), 5, 30, 0);
  EXPECT_EQ(0, rest.admitted);
  EXPECT_EQ((std::vector<std::string>{"line 0 ... repeated 5 times"}), Feed(&limiter, Place(20), 1, 1000, 0).summaries);
}

TEST(RepeatLimiterTest, PlacesTypesAndQuietLinesAreCountedApart) {
  RepeatLimiter limiter;
  struct Case {
    const char* name;
    MessageLogContext place;
    int type;
    int lines;
    int admitted;
  } cases[] = {
      {"first place", Place(10), 4, 80, 50},
      {"another line", Place(11), 4, 80, 50},
      {"another type", Place(10), 3, 60, 50},
      {"another category", Place(10, "kzpc_session"), 4, 50, 50},
      {"first place again", Place(10), 4, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.admitted, Feed(&limiter, c.place, c.lines, 100, 1, c.type).admitted);
  }
  // 50 lines a second from one place are never cut.
  RepeatLimiter steady;
  Fed run = Feed(&steady, Place(20), 500, 0, 20);
  EXPECT_EQ(500, run.admitted);
  EXPECT_TRUE(run.summaries.empty());
}

TEST(RepeatLimiterTest, SummaryComesWithAnyLaterLine) {
  RepeatLimiter limiter;
  Feed(&limiter, Place(10), 70, 0, 1);
  // The flooding place falls silent; a line from elsewhere brings its count.
  Fed other = Feed(&limiter, Place(30), 1, 1200, 0);
  EXPECT_EQ(1, other.admitted);
  EXPECT_EQ((std::vector<std::string>{"line 49 ... repeated 20 times"}), other.summaries);
  EXPECT_TRUE(Feed(&limiter, Place(30), 1, 5000, 0).summaries.empty());
}

TEST(RepeatLimiterTest, OwedSummariesFallDueWithTheirSecondOrAllAtOnce) {
  RepeatLimiter limiter;
  EXPECT_EQ(INT64_MAX, limiter.nextDueMs());
  // Two places flood (one start each), a third stays under the limit.
  EXPECT_EQ(1, Feed(&limiter, Place(10), 60, 100, 0).floodsStarted);
  EXPECT_EQ(1, Feed(&limiter, Place(11), 55, 400, 0).floodsStarted);
  EXPECT_EQ(0, Feed(&limiter, Place(12), 10, 500, 0).floodsStarted);
  EXPECT_EQ(1100, limiter.nextDueMs());
  std::vector<RepeatLimiter::Summary> due;
  limiter.collectDue(1099, &due);
  EXPECT_TRUE(due.empty());
  limiter.collectDue(1100, &due);
  EXPECT_EQ((std::vector<std::string>{"line 49 ... repeated 10 times"}), Texts(due));
  EXPECT_EQ(1400, limiter.nextDueMs());
  // At exit or a fatal line: whatever is owed, its second over or not.
  due.clear();
  limiter.collectAll(&due);
  EXPECT_EQ((std::vector<std::string>{"line 49 ... repeated 5 times"}), Texts(due));
  EXPECT_EQ(INT64_MAX, limiter.nextDueMs());
  // Nothing is owed twice, and the places start afresh.
  Fed later = Feed(&limiter, Place(10), 60, 1500, 0);
  EXPECT_TRUE(later.summaries.empty());
  EXPECT_EQ(50, later.admitted);
}

TEST(RepeatLimiterTest, ManyQuietPlacesExpireInTheirOrder) {
  RepeatLimiter limiter;
  // 10,000 places, one line each, over two seconds; each stays under the
  // limit, and every window ends once (a later line of a place opens a new one).
  for (int i = 0; i < 10000; ++i) {
    EXPECT_EQ(1, Feed(&limiter, Place(i), 1, i / 5, 0).admitted);
  }
  for (int i = 0; i < 10000; i += 97) EXPECT_EQ(50, Feed(&limiter, Place(i), 50, 5000, 0).admitted);
  EXPECT_EQ(INT64_MAX, limiter.nextDueMs());
}

std::atomic<int64_t> fakeNowMs{0};
int64_t FakeNow() { return fakeNowMs.load(); }

TEST(RepeatSummaryTimerTest, WritesWhatFallsDueWithoutAnotherLine) {
  RepeatLimiter limiter;
  std::mutex mutex;
  std::condition_variable written;
  std::vector<std::string> lines;
  std::vector<int64_t> writtenAt;
  RepeatSummaryTimer timer(&limiter, &FakeNow, [&](const std::vector<RepeatLimiter::Summary>& due) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& text : Texts(due)) {
      lines.push_back(text);
      writtenAt.push_back(FakeNow());
    }
    written.notify_all();
  });
  fakeNowMs = 0;
  ASSERT_EQ(1, Feed(&limiter, Place(10), 70, 0, 0).floodsStarted);
  timer.wake();
  fakeNowMs = 999;
  timer.wake();
  fakeNowMs = 1000;  // the second of the flood is over; nothing else is logged
  timer.wake();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(written.wait_for(lock, std::chrono::seconds(30), [&] { return !lines.empty(); }));
    EXPECT_EQ((std::vector<std::string>{"line 49 ... repeated 20 times"}), lines);
    EXPECT_EQ((std::vector<int64_t>{1000}), writtenAt);
  }
  timer.stop();
  timer.stop();
  // A later flood starts the thread again.
  ASSERT_EQ(1, Feed(&limiter, Place(11), 51, 2000, 0).floodsStarted);
  fakeNowMs = 3000;
  timer.wake();
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(written.wait_for(lock, std::chrono::seconds(30), [&] { return lines.size() == 2; }));
  EXPECT_EQ("line 49 ... repeated 1 times", lines[1]);
}

// Once shut down (the exit flush), a flood's wake starts no thread: what it
// owes stays with the limiter for a later line to write.
TEST(RepeatSummaryTimerTest, ShutDownStaysStopped) {
  RepeatLimiter limiter;
  std::atomic<int> writes{0};
  RepeatSummaryTimer timer(&limiter, &FakeNow, [&](const std::vector<RepeatLimiter::Summary>&) { ++writes; });
  timer.shutDown();
  fakeNowMs = 5000;
  ASSERT_EQ(1, Feed(&limiter, Place(12), 51, 4000, 0).floodsStarted);
  timer.wake();
  // A thread, had one started, would write the due summary at once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < end && writes.load() == 0) std::this_thread::yield();
  EXPECT_EQ(0, writes.load());
  EXPECT_EQ(5000, limiter.nextDueMs());
  timer.stop();
}

}  // namespace
}  // namespace VKX
