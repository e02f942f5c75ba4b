/*
 * Checks the lookup tables, then drives the controller in both modes on a simulated clock and
 * compares its decisions with fixed numbers. A controller gets its switches and strategy, is
 * initialized, and is then fed rate updates through SelectVideoExperience. The screen-sharing
 * tests leave the clock alone because those steps need no waiting time, while the real-time walks
 * advance it past the 500 ms spacing. A controller remembers its position and loss history between
 * calls, so the order of updates matters within a test, and the table-driven tests build a new one
 * for each case or walk.
 */
#include "webrtc/modules/video_coding/main/video_experience.h"

#include <gtest/gtest.h>

#include <vector>

#include "webrtc/modules/video_coding/main/video_experience_tables.h"
#include "webrtc/system_wrappers/clock.h"

namespace webrtc {
namespace {

// The row is looked up with the expected class, not with the result of GetRatio, so a wrong class
// and a wrong row show up as separate failures. The unsupported class has no rows and must give
// -1.
TEST(VideoExperienceTablesTest, AspectClassesAndRows) {
  struct Case {
    int width, height, aspect, row;
  } cases[] = {
      {1920, 1080, kAspect16To9, 5}, {1280, 720, kAspect16To9, 4}, {320, 180, kAspect16To9, 0},
      {640, 480, kAspect4To3, 4},    {256, 192, kAspect4To3, 0},   {352, 288, kAspect11To9, 1},
      {704, 576, kAspect11To9, 2},   {1366, 768, kAspectUnsupported, -1},
      {1024, 576, kAspect16To9, -1},  // right aspect, not a table size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(c.aspect, GetRatio(c.width, c.height));
    EXPECT_EQ(c.row, GetResolutionIndex(c.aspect, c.width, c.height));
  }
}

// The sampled entries pin exact values, which the ordering checks further down could not do: two
// bands swapped between sizes would still be ordered.
TEST(VideoExperienceTablesTest, ParameterEntries) {
  struct Case {
    int aspect, row, level, fps, low, mid, high, fifth;
  } cases[] = {
      {kAspect16To9, 0, 0, 5, 64, 96, 128, 38},      {kAspect16To9, 4, 3, 20, 1200, 1400, 1600, 42},
      {kAspect16To9, 5, 4, 25, 2000, 2400, 3000, 45}, {kAspect16To9, 2, 2, 15, 320, 384, 432, 39},
      {kAspect4To3, 2, 3, 20, 288, 360, 560, 38},     {kAspect4To3, 4, 4, 25, 750, 960, 1200, 40},
      {kAspect11To9, 0, 2, 15, 64, 128, 256, 38},     {kAspect11To9, 2, 1, 10, 480, 640, 768, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.aspect << " [" << c.row << "][" << c.level << "]");
    const VideoCodingParameter& p = GetVideoCodingParameters(c.aspect, c.row)[c.level];
    EXPECT_EQ(c.fps, p.frame_rate);
    EXPECT_EQ(c.low, p.low_kbps);
    EXPECT_EQ(c.mid, p.mid_kbps);
    EXPECT_EQ(c.high, p.high_kbps);
    EXPECT_EQ(c.fifth, p.fifth);
  }
  // Every level runs at 5 * (level + 1) fps and every band is ordered.
  for (int aspect : {kAspect16To9, kAspect4To3, kAspect11To9}) {
    for (int row = 0; row < NumResolutionRows(aspect); ++row) {
      const VideoSizeEntry* size = GetVideoSize(aspect, row);
      EXPECT_EQ(size->pixels, size->width * size->height);
      for (int level = 0; level < kNumFrameRateLevels; ++level) {
        const VideoCodingParameter& p = GetVideoCodingParameters(aspect, row)[level];
        EXPECT_EQ(5 * (level + 1), p.frame_rate);
        EXPECT_LE(p.low_kbps, p.mid_kbps);
        EXPECT_LE(p.mid_kbps, p.high_kbps);
      }
    }
  }
  // Row 3 is one past the last 11:9 row, and the unsupported class has no row 0.
  EXPECT_EQ(nullptr, GetVideoCodingParameters(kAspect11To9, 3));
  EXPECT_EQ(nullptr, GetVideoSize(kAspectUnsupported, 0));
}

class VideoExperienceTest : public testing::Test {
 protected:
  // The simulated clock counts in microseconds, so time starts at one second.
  VideoExperienceTest() : clock_(1000 * 1000), vx_(1, &clock_) {}

  // Sets up vx_ for screen sharing with only the temporal switch on. A negative strategy skips
  // SetVideoAdjustStrategy, and the minimum rate doubles as the start rate.
  int32_t InitScreen(int strategy, int min_kbps, int max_kbps, int fps, int width = 1920,
                     int height = 1080) {
    vx_.AllowTemporalAdjust(true);
    if (strategy >= 0) {
      EXPECT_EQ(0, vx_.SetVideoAdjustStrategy(strategy));
    }
    return vx_.Initialize(kVideoCodecOpenH264, kScreensharing, min_kbps, max_kbps, min_kbps, fps,
                          width, height);
  }

  // Declared before vx_, which holds a pointer to it: members are built in this order and
  // destroyed in reverse, so the clock outlives the controller.
  SimulatedClock clock_;
  VCMVideoExperience vx_;
};

// Up steps: 25 / 18 + 0.5 truncates to 1, giving 19 fps and 19 / 18 x 1500 = 1583 kbps; with
// strategy 1, 30 / 18 + 0.5 gives 2. The capped row allows 1000 / 8 = 125 kbps per frame, so 13
// fps gets 1625 kbps instead of 2600. Down steps match a cut by half the loss in whole percent: 13
// of 255 is 5 percent, and 1200 x 0.975 = 1170.
TEST_F(VideoExperienceTest, ScreenSharingSteps) {
  struct Case {
    const char* name;
    int strategy, min_kbps, max_kbps, current_fps;
    int sent_kbps, sent_fps, loss;
    bool decided;
    int bitrate, fps;
  } cases[] = {
      {"no loss steps up one frame", 0, 1000, 4000, 18, 1500, 18, 0, true, 1583, 19},
      {"strategy 1 steps up two", 1, 1000, 4000, 18, 1500, 18, 0, true, 1666, 20},
      {"sent far below current keeps rate", 0, 1000, 4000, 25, 1000, 20, 0, true, 1250, 25},
      {"per-frame cap of min rate", 0, 1000, 4000, 10, 2000, 10, 0, true, 1625, 13},
      {"sent at max rate", 0, 1000, 4000, 18, 4000, 18, 0, false, 0, 0},
      {"sent at max fps", 0, 1000, 4000, 25, 1500, 25, 0, false, 0, 0},
      {"sent fps zero", 0, 1000, 4000, 18, 1500, 0, 0, false, 0, 0},
      {"no strategy: no fps room", -1, 1000, 4000, 18, 1500, 18, 0, false, 0, 0},
      {"loss 12 is tolerated", 0, 1000, 4000, 18, 1200, 18, 12, false, 0, 0},
      {"loss 13 steps down", 0, 1000, 4000, 18, 1200, 18, 13, true, 1170, 18},
      {"down follows sent fps", 0, 500, 4000, 20, 1000, 15, 51, true, 900, 15},
      {"down floors at min rate", 0, 1000, 4000, 18, 1000, 18, 200, true, 1000, 11},
      {"down floors at min fps", 0, 100, 4000, 8, 200, 8, 255, true, 100, 8},
      {"sent fps below min fps", 0, 1000, 4000, 18, 1200, 7, 50, false, 0, 0},
      {"sent kbps zero", 0, 1000, 4000, 18, 0, 18, 50, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new controller per row keeps the frame rate and loss count of one case out of the next.
    VCMVideoExperience vx(1, &clock_);
    vx.AllowTemporalAdjust(true);
    if (c.strategy >= 0) {
      ASSERT_EQ(0, vx.SetVideoAdjustStrategy(c.strategy));
    }
    ASSERT_EQ(0, vx.Initialize(kVideoCodecOpenH264, kScreensharing, c.min_kbps, c.max_kbps,
                               c.min_kbps, c.current_fps, 1920, 1080));
    VideoExperienceData data;
    const bool decided = vx.SelectVideoExperience(&data, 0, c.sent_kbps, 30,
                                                  static_cast<uint8_t>(c.loss), c.sent_fps);
    EXPECT_EQ(c.decided, decided);
    if (!c.decided) {
      EXPECT_EQ(c.current_fps, vx.current_frame_rate());
      continue;
    }
    EXPECT_EQ(c.bitrate, data.bitrate);
    EXPECT_EQ(c.fps, data.frameRate);
    // Expected on every screen-sharing decision, even where the rate stays the same, as in the
    // rows that remain at 25 or 18 fps.
    EXPECT_EQ(1, data.frameRateChanged);
    EXPECT_EQ(0, data.resolutionChanged);
    EXPECT_EQ(1920, data.width);
    EXPECT_EQ(1080, data.height);
    EXPECT_EQ(c.fps, vx.current_frame_rate());
  }
}

// The sent rate of 3500 is kept below the maximum, because a sent rate at the maximum yields no up
// step at all and the clamp would not be reached.
TEST_F(VideoExperienceTest, ScreenSharingBitrateClampedToLimits) {
  // Strategy 1, per-frame cap 3600 / 10 = 360 not binding: 30 / 10 steps
  // 10 -> 13 fps, 13 / 10 x 3500 = 4550 kbps, then clamped to the maximum.
  ASSERT_EQ(0, InitScreen(1, 3600, 4000, 10));
  VideoExperienceData data;
  ASSERT_TRUE(vx_.SelectVideoExperience(&data, 0, 3500, 10, 0, 10));
  EXPECT_EQ(4000, data.bitrate);
  EXPECT_EQ(13, data.frameRate);
}

TEST_F(VideoExperienceTest, HighLossHoldsTwoUpAttempts) {
  ASSERT_EQ(0, InitScreen(0, 1000, 4000, 18));
  VideoExperienceData data;
  // A loss of 26 is 10 percent of 255. Six such reports in a row are enough to hold back later up
  // steps; the next test shows that five are not.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(vx_.SelectVideoExperience(&data, 0, 2000, 18, 26, 18));
  }
  const int fps_after_loss = vx_.current_frame_rate();
  // Loss is gone and there is room to go up, yet the first two attempts are used up without a
  // decision or a rate change. The third one steps.
  EXPECT_FALSE(vx_.SelectVideoExperience(&data, 0, 1500, 18, 0, 10));
  EXPECT_FALSE(vx_.SelectVideoExperience(&data, 0, 1500, 18, 0, 10));
  EXPECT_EQ(fps_after_loss, vx_.current_frame_rate());
  EXPECT_TRUE(vx_.SelectVideoExperience(&data, 0, 1500, 18, 0, 10));
}

TEST_F(VideoExperienceTest, FiveHighLossReportsDoNotHoldUpSteps) {
  ASSERT_EQ(0, InitScreen(0, 1000, 4000, 18));
  VideoExperienceData data;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(vx_.SelectVideoExperience(&data, 0, 2000, 18, 26, 18));
  EXPECT_TRUE(vx_.SelectVideoExperience(&data, 0, 1500, 18, 0, 10));
}

// Either switch alone is enough for screen sharing, even though its steps never change the size.
// With both off, or without a place to store the decision, the answer is false.
TEST_F(VideoExperienceTest, ScreenSharingEvaluatesEveryUpdateAndNeedsASwitch) {
  ASSERT_EQ(0, InitScreen(0, 1000, 4000, 18));
  VideoExperienceData data;
  EXPECT_TRUE(vx_.SelectVideoExperience(&data, 0, 1500, 18, 0, 18));
  EXPECT_TRUE(vx_.SelectVideoExperience(&data, 0, 1500, 18, 0, 18));  // same instant
  EXPECT_FALSE(vx_.SelectVideoExperience(nullptr, 0, 1500, 18, 0, 18));
  vx_.AllowTemporalAdjust(false);
  EXPECT_FALSE(vx_.SelectVideoExperience(&data, 0, 1500, 18, 0, 18));
  vx_.AllowSpatialAdjust(true);
  EXPECT_TRUE(vx_.SelectVideoExperience(&data, 0, 1500, 18, 0, 18));
}

TEST_F(VideoExperienceTest, CpuLoadRateIsTheNewCurrentRate) {
  ASSERT_EQ(0, InitScreen(0, 1000, 4000, 20));
  vx_.UpdateFramerateFromCpuload(16);
  VideoExperienceData data;
  // From 16 fps: 16 + (int)(25 / 16 + 0.5) = 18 (from 20 it would stay 20).
  ASSERT_TRUE(vx_.SelectVideoExperience(&data, 0, 1500, 16, 0, 16));
  EXPECT_EQ(18, data.frameRate);
}

TEST_F(VideoExperienceTest, InvalidStrategyIsRefusedWithoutChange) {
  ASSERT_EQ(0, InitScreen(0, 1000, 4000, 18));
  EXPECT_EQ(-1, vx_.SetVideoAdjustStrategy(2));
  EXPECT_EQ(-1, vx_.SetVideoAdjustStrategy(-1));
  VideoExperienceData data;
  ASSERT_TRUE(vx_.SelectVideoExperience(&data, 0, 1500, 18, 0, 18));
  // Strategy 1 would give 20 here, so 19 proves that the refused calls left the limits alone.
  EXPECT_EQ(19, data.frameRate);  // still strategy 0 (up to 25 fps)
}

TEST_F(VideoExperienceTest, UnsupportedAndElevenToNineSizes) {
  EXPECT_EQ(1, InitScreen(0, 1000, 4000, 18, 1366, 768));
  VideoExperienceData data;
  // The screen-sharing steps use no table and still run.
  EXPECT_TRUE(vx_.SelectVideoExperience(&data, 0, 1500, 18, 0, 18));

  // The start-up default 352 x 288 at 30 fps has no table level but must not
  // fail, and 11:9 never gets a decision.
  VCMVideoExperience vx(1, &clock_);
  vx.AllowTemporalAdjust(true);
  vx.AllowSpatialAdjust(true);
  EXPECT_EQ(0, vx.Initialize(kVideoCodecVP8, kRealtimeVideo, 30, 3000, 100, 30, 352, 288));
  // More than the 500 ms spacing, so the refusals below cannot come from an update that is too
  // early.
  clock_.AdvanceTimeMilliseconds(1000);
  // The two targets lie within the configured limits but below and above every 352 x 288 band (96
  // to 512 kbps), so both directions are tried.
  EXPECT_FALSE(vx.SelectVideoExperience(&data, 50, 50, 30, 0, 30));
  EXPECT_FALSE(vx.SelectVideoExperience(&data, 2000, 50, 30, 0, 30));
}

// Targets of 3000 and 150 kbps lie outside all 1280 x 720 bands but inside the 100 to 4000 limits,
// so only the missing table position can stop a step. GoUp and GoDown are also called directly,
// which leaves out the checks made before them.
TEST_F(VideoExperienceTest, RealTimeWithoutTableEntryNeverSteps) {
  VideoExperienceData data;
  vx_.AllowTemporalAdjust(true);
  vx_.AllowSpatialAdjust(true);
  // 16:9 but not a table size; and a table size at 30 fps (no level).
  ASSERT_EQ(0, vx_.Initialize(kVideoCodecOpenH264, kRealtimeVideo, 100, 4000, 1000, 20, 1024, 576));
  EXPECT_FALSE(vx_.SelectVideoExperience(&data, 3000, 0, 20, 0, 20));
  ASSERT_EQ(0, vx_.Initialize(kVideoCodecOpenH264, kRealtimeVideo, 100, 4000, 1000, 30, 1280, 720));
  EXPECT_FALSE(vx_.SelectVideoExperience(&data, 3000, 0, 30, 0, 30));
  EXPECT_FALSE(vx_.SelectVideoExperience(&data, 150, 0, 30, 0, 30));
  EXPECT_EQ(1, vx_.GoUp(&data, 3000));
  EXPECT_EQ(1, vx_.GoDown(&data, 150));
}

// One real-time rate update and the decision it must give.
struct WalkStep {
  int64_t advance_ms;
  int target_kbps;
  bool decided;
  int bitrate, fps, width, height;
  bool fps_changed, size_changed;
};

struct Walk {
  const char* name;
  bool temporal, spatial;
  int min_kbps, width, height, fps;
  std::vector<WalkStep> steps;
};

// The combined walk at 700 kbps shows the preference on the way down: 1280 x 720 at 5 fps (320 to
// 800) would hold it, but 960 x 540 at 15 fps (640 to 900) is expected. A target outside the
// reachable bands is pulled to the nearest edge: 50 becomes 64 at the lowest entry, and 1700
// becomes 1600 at the top row's 20 fps. The temporal walk starts at 18 fps, is capped at the 20
// fps level and so climbs back to 20.
TEST_F(VideoExperienceTest, RealTimeWalks) {
  const Walk walks[] = {
      {"combined: same row down, top row up",
       true, true, 800, 1280, 720, 20,
       {{500, 1000, true, 1000, 15, 1280, 720, true, false},
        {500, 1700, true, 1600, 20, 1280, 720, true, false},
        {499, 1000, false, 0, 0, 0, 0, false, false},   // within 500 ms of the last step
        {1, 1300, false, 0, 0, 0, 0, false, false},     // inside the band
        {0, 700, false, 0, 0, 0, 0, false, false},      // below the minimum
        {0, 4001, false, 0, 0, 0, 0, false, false}}},   // above the maximum
      {"combined: lower rows, row 0 floor, back up",
       true, true, 10, 1280, 720, 20,
       {{500, 700, true, 700, 15, 960, 540, true, true},
        {500, 50, true, 64, 5, 320, 180, true, true},
        {500, 200, true, 200, 10, 320, 180, true, false},
        {500, 3000, true, 1600, 20, 1280, 720, true, true}}},
      {"temporal only",
       true, false, 100, 1920, 1080, 18,
       {{500, 1300, true, 1300, 15, 1920, 1080, true, false},
        {500, 2500, true, 2400, 20, 1920, 1080, true, false},
        {500, 2500, false, 0, 0, 0, 0, false, false},   // already at the cap level
        {500, 400, true, 512, 5, 1920, 1080, true, false},
        {500, 300, false, 0, 0, 0, 0, false, false},    // already at level 0
        {500, 50, false, 0, 0, 0, 0, false, false}}},   // below the minimum
      {"spatial only",
       false, true, 100, 1280, 720, 20,
       {{500, 900, true, 900, 20, 960, 540, false, true},
        {500, 1700, true, 1600, 20, 1280, 720, false, true},
        {500, 150, true, 180, 20, 320, 180, false, true}}},
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    // One controller serves the whole walk, so each step starts from the size and level the
    // previous decision left.
    VCMVideoExperience vx(1, &clock_);
    vx.AllowTemporalAdjust(walk.temporal);
    vx.AllowSpatialAdjust(walk.spatial);
    ASSERT_EQ(0, vx.Initialize(kVideoCodecOpenH264, kRealtimeVideo, walk.min_kbps, 4000, 1000,
                               walk.fps, walk.width, walk.height));
    int index = 0;
    for (const WalkStep& step : walk.steps) {
      SCOPED_TRACE(testing::Message() << "step " << index++);
      clock_.AdvanceTimeMilliseconds(step.advance_ms);
      // Built anew for every step, which gives the controller the zeroed structure it expects.
      VideoExperienceData data;
      // Stops at the first wrong answer, because later steps would start from the wrong position.
      ASSERT_EQ(step.decided, vx.SelectVideoExperience(&data, step.target_kbps, 0, 30, 0, 30));
      if (!step.decided) continue;
      EXPECT_EQ(step.bitrate, data.bitrate);
      EXPECT_EQ(step.fps, data.frameRate);
      EXPECT_EQ(step.width, data.width);
      EXPECT_EQ(step.height, data.height);
      EXPECT_EQ(step.fps_changed, data.frameRateChanged != 0);
      EXPECT_EQ(step.size_changed, data.resolutionChanged != 0);
    }
  }
}

}  // namespace
}  // namespace webrtc
