#include "webrtc/modules/video_coding/vcm/decoding_state_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webrtc/system_wrappers/clock.h"

namespace webrtc {
namespace {

class RecordingDecodingState : public VCMDecodingStateCallback {
 public:
  void DecodeingTimeout(int elapsed_ms) override {
    events.push_back("timeout " + std::to_string(elapsed_ms));
  }
  void DecodingRecover() override { events.push_back("recover"); }
  void DecodingFps(int fps) override { events.push_back("fps " + std::to_string(fps)); }
  std::vector<std::string> events;
};

class DecodingStateWatchTest : public testing::Test {
 protected:
  DecodingStateWatchTest() : clock_(5 * 1000 * 1000), watch_(&clock_) {
    watch_.SetCallback(&state_);
  }

  // Runs the 100 ms job for `ms`, decoding `fps` frames a second meanwhile.
  void Run(int64_t ms, int fps) {
    for (int64_t t = 0; t < ms; t += 100) {
      clock_.AdvanceTimeMilliseconds(100);
      for (int i = 0; i < fps / 10; ++i) watch_.OnFrameDecoded();
      watch_.Process();
    }
  }

  SimulatedClock clock_;
  VCMDecodingStateWatch watch_;
  RecordingDecodingState state_;
};

TEST_F(DecodingStateWatchTest, NeverDecodedNeverTimesOut) {
  Run(10000, 0);
  for (const std::string& event : state_.events) EXPECT_EQ(0u, event.rfind("fps ", 0)) << event;
}

TEST_F(DecodingStateWatchTest, IdleDecoderTimesOutOnceAndRecovers) {
  Run(1000, 20);
  state_.events.clear();
  Run(2900, 0);
  // 18 frames over the 1100 ms before the first report, then none; no timeout yet.
  EXPECT_EQ(std::vector<std::string>({"fps 16", "fps 0", "fps 0"}), state_.events);
  state_.events.clear();
  Run(100, 0);  // 3000 ms since the last frame
  EXPECT_EQ(std::vector<std::string>({"timeout 3000"}), state_.events);
  state_.events.clear();
  Run(5000, 0);
  EXPECT_EQ(5u, state_.events.size());  // only rate reports, no second timeout
  for (const std::string& event : state_.events) EXPECT_EQ("fps 0", event);
  state_.events.clear();
  Run(100, 10);
  EXPECT_EQ(std::vector<std::string>({"recover"}), state_.events);
}

TEST_F(DecodingStateWatchTest, ReportsDecodedFrameRateAboutEverySecond) {
  Run(100, 30);  // first pass only starts the rate clock
  ASSERT_TRUE(state_.events.empty());
  Run(1100, 30);  // 33 frames in 1100 ms
  EXPECT_EQ(std::vector<std::string>({"fps 30"}), state_.events);
}

}  // namespace
}  // namespace webrtc
