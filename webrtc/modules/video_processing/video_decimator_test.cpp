/*
 * Drives the decimator with a simulated clock, so that the counts of passed frames and the
 * reported rates are repeatable. A shared helper pushes evenly spaced or jittered frames, and the
 * tests compare its count with the expected rate.
 */
#include "webrtc/modules/video_processing/video_decimator.h"

#include <gtest/gtest.h>

namespace webrtc {
namespace {

// Pushes `seconds` of frames every `period_us` and counts those that pass.
int PassedFrames(VPMVideoDecimator& d, SimulatedClock& clock, int64_t period_us, int seconds,
                 int jitter_us = 0) {
  int passed = 0;
  const int64_t frames = seconds * 1000000LL / period_us;
  for (int64_t i = 0; i < frames; ++i) {
    // The offset alternates in sign and is undone after the frame, so arrivals wobble while the
    // average period stays the same.
    const int64_t j = (i % 2 == 0) ? jitter_us : -jitter_us;
    clock.AdvanceTimeMicroseconds(period_us + j);
    d.UpdateIncomingFrameRate();
    if (!d.DropFrame()) ++passed;
    clock.AdvanceTimeMicroseconds(-j);
  }
  return passed;
}

TEST(VPMVideoDecimatorTest, KeepsToTheTargetRate) {
  struct Case {
    const char* name;
    int64_t period_us;
    uint32_t target;
    uint32_t max;
    int jitter_us;
    int expected_per_second;
  } cases[] = {
      {"50 fps to 18", 20000, 18, 30, 0, 18},
      {"50 fps to 18 with 4 ms jitter", 20000, 18, 30, 4000, 18},
      {"50 fps to 25", 20000, 25, 30, 0, 25},
      {"50 fps, target above the maximum", 20000, 60, 30, 0, 30},
      {"30 fps to 30 with jitter passes all", 33333, 30, 30, 5000, 30},
      {"10 fps to 18 passes all", 100000, 18, 30, 0, 10},
      {"60 fps to 1", 16667, 1, 30, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedClock clock(1000000);
    VPMVideoDecimator d(&clock);
    d.SetMaxFrameRate(c.max);
    ASSERT_EQ(0, d.SetTargetFrameRate(c.target));
    const int passed = PassedFrames(d, clock, c.period_us, 10, c.jitter_us);
    // Ten seconds are counted, and two frames of slack allow for the start of the schedule and for
    // rounding.
    EXPECT_NEAR(c.expected_per_second * 10, passed, 2);
  }
}

TEST(VPMVideoDecimatorTest, DisabledOrUnsetNeverDrops) {
  SimulatedClock clock(0);
  VPMVideoDecimator d(&clock);
  // With both rates at 0 the effective target is 0, so all 500 frames pass.
  EXPECT_EQ(10 * 50, PassedFrames(d, clock, 20000, 10)) << "no target, no maximum";
  d.SetTargetFrameRate(5);
  d.EnableTemporalDecimation(false);
  EXPECT_EQ(10 * 50, PassedFrames(d, clock, 20000, 10));
  EXPECT_EQ(-1, d.SetTargetFrameRate(0));
}

TEST(VPMVideoDecimatorTest, NoBurstAfterAPause) {
  SimulatedClock clock(0);
  VPMVideoDecimator d(&clock);
  d.SetTargetFrameRate(10);
  PassedFrames(d, clock, 20000, 2);
  clock.AdvanceTimeMilliseconds(5000);  // source paused
  // Without the restart the due time would lag about five seconds behind, and all 50 frames of
  // this second would pass.
  EXPECT_NEAR(10, PassedFrames(d, clock, 20000, 1), 1);
}

TEST(VPMVideoDecimatorTest, ReportsInputAndDecimatedRates) {
  SimulatedClock clock(0);
  VPMVideoDecimator d(&clock);
  d.SetMaxFrameRate(30);
  d.SetTargetFrameRate(18);
  PassedFrames(d, clock, 20000, 3);
  // Fifty intervals of 20 ms fill the one-second window exactly.
  EXPECT_EQ(50u, d.InputFrameRate());
  EXPECT_EQ(18u, d.DecimatedFrameRate());
  // The rates are kept, but the history is emptied, and fewer than two arrivals report 0.
  d.Reset();
  EXPECT_EQ(0u, d.InputFrameRate());
}

}  // namespace
}  // namespace webrtc
