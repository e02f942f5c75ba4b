/*
 * Drives brightness detection, deflickering and chroma enhancement over small synthetic frames and
 * compares the results with exact sample values. The first two take statistics that GetFrameStats
 * must have filled from the same frame, and cleared statistics are refused. Deflickering also
 * depends on frames passed earlier to the same module, so the order of its steps is part of the
 * test. Chroma enhancement is called statically and needs neither a module nor statistics.
 */
#include "webrtc/modules/video_processing/frame_adjustments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/common_video/yuy2_video_frame.h"
#include "webrtc/modules/video_processing/test_frames.h"

namespace webrtc {
namespace {

using test::At;

// Lets unique_ptr end a module through Destroy, the counterpart of Create, instead of a plain
// delete.
struct ModuleDeleter {
  void operator()(VideoProcessingModule* m) const { VideoProcessingModule::Destroy(m); }
};

// A 160x120 I420 frame whose luma is value(x, y).
void MakeFrame(I420VideoFrame& frame, const std::function<uint8_t(int, int)>& value) {
  // The strides equal the plane widths, so y * 160 + x finds a luma sample and one memset of 80 *
  // 60 bytes fills a chroma plane without gaps.
  ASSERT_EQ(0, frame.CreateEmptyFrame(160, 120, 160, 80, 80));
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) frame.buffer(kYPlane)[y * 160 + x] = value(x, y);
  std::memset(frame.buffer(kUPlane), 128, 80 * 60);
  std::memset(frame.buffer(kVPlane), 128, 80 * 60);
}

// gtest builds a new fixture for each test, so no test inherits the deflickering history of
// another.
class FrameAdjustmentsTest : public testing::Test {
 protected:
  FrameAdjustmentsTest() : vpm_(VideoProcessingModule::Create(4)) {}
  std::unique_ptr<VideoProcessingModule, ModuleDeleter> vpm_;
};

// 90 of 120 rows is 75 % of the samples and 88 rows is 73.3 %, so the first two cases close in on
// the dark limit from both sides.
TEST_F(FrameAdjustmentsTest, BrightnessWarningsFromTheShareOfDarkAndBrightSamples) {
  struct Case {
    const char* name;
    int dark_rows;    // of 120, luma 20
    int bright_rows;  // luma 240; the rest 128
    int warning;
  } cases[] = {
      {"three quarters dark", 90, 0, VideoProcessingModule::kDarkWarning},
      {"just under three quarters dark", 88, 0, VideoProcessingModule::kNoWarning},
      {"three quarters bright", 0, 90, VideoProcessingModule::kBrightWarning},
      {"mid grey", 0, 0, VideoProcessingModule::kNoWarning},
      {"half and half", 60, 60, VideoProcessingModule::kNoWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    I420VideoFrame frame;
    MakeFrame(frame, [&](int, int y) {
      // Dark rows fill from the top and bright rows from the bottom. With 60 of each, rows 0 to 59
      // are 20, rows 60 to 119 are 240 and nothing is left at 128.
      return static_cast<uint8_t>(y < c.dark_rows ? 20 : (y >= 120 - c.bright_rows ? 240 : 128));
    });
    VideoProcessingModule::FrameStats stats;
    ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, frame));
    EXPECT_EQ(c.warning, vpm_->BrightnessDetection(frame, stats));
  }
  // The frame is wholly dark and would be valid input, so the error can only come from the cleared
  // statistics.
  VideoProcessingModule::FrameStats invalid;
  VideoProcessingModule::ClearFrameStats(&invalid);
  I420VideoFrame frame;
  MakeFrame(frame, [](int, int) { return uint8_t{20}; });
  EXPECT_EQ(VPM_PARAMETER_ERROR, vpm_->BrightnessDetection(frame, invalid));
}

// The steps share one module and build on each other. The history averages the values that came
// in, not the adjusted ones: the fifth step counts 108, giving 500 / 5 = 100, where the adjusted
// 102 would give 98. After the jump to 200 the average restarts, so 204 becomes (200 + 204) / 2 =
// 202.
TEST_F(FrameAdjustmentsTest, DeflickeringPullsTheLumaTowardTheRecentFrames) {
  struct Step {
    uint8_t luma;     // of a flat frame
    uint8_t expected;  // after deflickering
  } steps[] = {
      {100, 100},  // first frame: unchanged
      {100, 100}, {100, 100},
      {108, 102},  // deciles 108 against the average (3 x 100 + 108) / 4
      {92, 100},   // (300 + 108 + 92) / 5
      {200, 200},  // a new scene: history cleared
      {204, 202},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.luma));
    I420VideoFrame frame;
    MakeFrame(frame, [&](int, int) { return s.luma; });
    VideoProcessingModule::FrameStats stats;
    ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, frame));
    ASSERT_EQ(0, vpm_->Deflickering(&frame, &stats));
    EXPECT_EQ(s.expected, At(frame, kYPlane, 37, 51));
    EXPECT_EQ(s.expected, stats.mean) << "statistics of the adjusted frame";
    EXPECT_EQ(128, At(frame, kUPlane, 5, 5));
  }
  // Black and white stay; a textured frame keeps its order of values.
  I420VideoFrame ramp;
  // Integer scaling maps x 0 to 0 and x 159 to 255 without ever falling, so both extremes occur
  // and the order check below has a rising row to look at.
  MakeFrame(ramp, [](int x, int) { return static_cast<uint8_t>(x * 255 / 159); });
  VideoProcessingModule::FrameStats stats;
  ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, ramp));
  ASSERT_EQ(0, vpm_->Deflickering(&ramp, &stats));
  EXPECT_EQ(0, At(ramp, kYPlane, 0, 0));
  EXPECT_EQ(255, At(ramp, kYPlane, 159, 0));
  for (int x = 1; x < 160; ++x) ASSERT_LE(At(ramp, kYPlane, x - 1, 3), At(ramp, kYPlane, x, 3));

  VideoProcessingModule::ClearFrameStats(&stats);
  EXPECT_EQ(VPM_PARAMETER_ERROR, vpm_->Deflickering(&ramp, &stats));
}

// The pairs fit a distance from 128 stretched by 1.25 and then limited to 16 to 240: 168 gives 128
// + 40 * 1.25 = 178, while 240 would give 268 and stays at 240.
TEST_F(FrameAdjustmentsTest, ColourEnhancementSaturatesChromaOfEveryLayout) {
  struct Value {
    uint8_t in, out;
  } values[] = {{128, 128}, {168, 178}, {88, 78}, {240, 240}, {16, 16}, {200, 218}, {0, 16}};
  I420VideoFrame i420;
  MakeFrame(i420, [](int x, int) { return static_cast<uint8_t>(x); });
  NV21VideoFrame nv;
  ASSERT_EQ(0, nv.CreateEmptyFrame(16, 4, 16, 16));
  YUY2VideoFrame yuy2;
  ASSERT_EQ(0, yuy2.CreateEmptyFrame(16, 2));
  // The frames are reused and enhanced in place, so each round refills the chroma; otherwise it
  // would start from the previous round's output.
  for (const Value& v : values) {
    SCOPED_TRACE(static_cast<int>(v.in));
    std::memset(i420.buffer(kUPlane), v.in, 80 * 60);
    std::memset(i420.buffer(kVPlane), v.in, 80 * 60);
    std::memset(nv.buffer(kUPlane), v.in, static_cast<size_t>(nv.allocated_size(kUPlane)));
    // YUY2 packs luma at even and chroma at odd byte offsets in one plane, so the fixed 77 shows
    // whether luma was touched.
    for (int i = 0; i < yuy2.allocated_size(kYPlane); ++i) yuy2.buffer(kYPlane)[i] = i % 2 ? v.in : 77;
    ASSERT_EQ(0, VideoProcessingModule::ColorEnhancement(&i420));
    ASSERT_EQ(0, VideoProcessingModule::ColorEnhancement(&nv));
    ASSERT_EQ(0, VideoProcessingModule::ColorEnhancement(&yuy2));
    EXPECT_EQ(v.out, At(i420, kUPlane, 79, 59));
    EXPECT_EQ(v.out, At(i420, kVPlane, 0, 0));
    // Last byte of the second and final chroma row, which shows that the whole interleaved plane
    // is processed.
    EXPECT_EQ(v.out, nv.buffer(kUPlane)[1 * 16 + 15]);
    EXPECT_EQ(v.out, yuy2.buffer(kYPlane)[1]);
    EXPECT_EQ(77, yuy2.buffer(kYPlane)[2]) << "luma of YUY2 stays";
    EXPECT_EQ(100, At(i420, kYPlane, 100, 7)) << "luma stays";
  }
  I420VideoFrame empty;
  EXPECT_EQ(VPM_PARAMETER_ERROR, VideoProcessingModule::ColorEnhancement(&empty));
}

}  // namespace
}  // namespace webrtc
