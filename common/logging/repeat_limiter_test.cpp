#include "common/logging/repeat_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/string.h"
#include "common/tools/byte_array.h"

namespace VKX {
namespace {

std::string Utf8(const String& s) {
  ByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

String Text(const std::string& s) { return String::fromUtf8_helper(s.data(), static_cast<ssize>(s.size())); }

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
  std::vector<std::string> summaries;
};
Fed Feed(RepeatLimiter* limiter, const MessageLogContext& place, int n, int64_t t, int64_t step, int type = 4) {
  Fed run;
  for (int i = 0; i < n; ++i) {
    std::vector<RepeatLimiter::Summary> due;
    if (limiter->admit(type, place, Text("line " + std::to_string(i)), t + step * i, &due)) ++run.admitted;
    for (const auto& s : due) run.summaries.push_back(Utf8(RepeatLimiter::summaryText(s)));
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

}  // namespace
}  // namespace VKX
