/*
 * Checks the video processing module through its public interface, with a simulated clock so that
 * time-dependent decisions can be stepped exactly. The fixture tests set a target size, pass
 * frames through PreprocessFrame, and look at the returned picture, at the input frame, which
 * denoising may change in place, or at the content metrics. The remaining tests call the static
 * luma functions without a module. Flat luma planes are used widely, because their mean and the
 * expected result can be worked out by hand.
 */
#include "webrtc/modules/video_processing/video_processing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "testing/alloc_counter/alloc_counter.h"
#include "webrtc/modules/video_processing/test_frames.h"

namespace webrtc {
namespace {

using test::At;
using test::MakeI420;

// Pairs Create with Destroy, so the smart pointer returns the module the way the interface
// expects.
struct ModuleDeleter {
  void operator()(VideoProcessingModule* m) const { VideoProcessingModule::Destroy(m); }
};

class VideoProcessingTest : public testing::Test {
 protected:
  // The module receives the clock's address, so clock_ is declared first: it is built before vpm_
  // and outlives it.
  VideoProcessingTest() : clock_(100000000), vpm_(VideoProcessingModule::Create(7, &clock_)) {}
  SimulatedClock clock_;
  std::unique_ptr<VideoProcessingModule, ModuleDeleter> vpm_;
};

// With crop off, the aspect ratios decide between padding and resampling against 1920/1080 = 1.78.
// 640x1080 gives 0.59, a difference of 1.19, and is padded; 2560x1080 gives 2.37, a difference of
// 0.59, and is resampled. One module serves all the cases, so settings and pictures from an
// earlier case must not leak into a later one.
TEST_F(VideoProcessingTest, GeometryTowardTheTargetSize) {
  struct Case {
    const char* name;
    bool crop;
    int w, h;
    bool expect_output;
    bool output_is_pure_crop;  // the crop itself (no resampling) is the output
  } cases[] = {
      {"target size passes unchanged (crop on)", true, 1920, 1080, false, false},
      {"target size passes unchanged (crop off)", false, 1920, 1080, false, false},
      {"crop on: 1920x1200 cropped to 1920x1080", true, 1920, 1200, true, true},
      {"crop off: 1440x900 resampled without padding", false, 1440, 900, true, false},
      {"crop off: 640x1080 padded to the target", false, 640, 1080, true, false},
      {"crop off: 2560x1080 resampled (ratios differ by less than 1.0)", false, 2560, 1080, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, vpm_->SetTargetResolution(1920, 1080, 30));
    vpm_->EnableCrop(c.crop ? 1 : 0);
    I420VideoFrame in;
    MakeI420(in, c.w, c.h, 3);
    in.set_timestamp(90000);
    IRawVideoFrame* out = reinterpret_cast<IRawVideoFrame*>(&in);  // must be overwritten
    ASSERT_EQ(0, vpm_->PreprocessFrame(in, &out));
    // Null together with a return of 0 says that the input already fits, which is different from a
    // failure.
    if (!c.expect_output) {
      EXPECT_EQ(nullptr, out);
      continue;
    }
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1920, out->width());
    EXPECT_EQ(1080, out->height());
    EXPECT_EQ(90000u, out->timestamp());
    // The crop is centred: 1200 - 1080 = 120 spare rows, 60 of them at the top. Output row 0 is
    // therefore input row 60, and output row 1079 is input row 1139.
    if (c.output_is_pure_crop) {
      EXPECT_EQ(At(in, kYPlane, 0, 60), At(*out, kYPlane, 0, 0));
      EXPECT_EQ(At(in, kYPlane, 1919, 1139), At(*out, kYPlane, 1919, 1079));
    }
  }
}

TEST_F(VideoProcessingTest, PaddedFrameHasBlackPillarsAndLaterFramesUseThemselves) {
  ASSERT_EQ(0, vpm_->SetTargetResolution(1920, 1080, 30));
  vpm_->EnableCrop(0);
  I420VideoFrame narrow;
  MakeI420(narrow, 640, 1080, 9);
  IRawVideoFrame* out = nullptr;
  ASSERT_EQ(0, vpm_->PreprocessFrame(narrow, &out));
  ASSERT_NE(nullptr, out);
  // The 640 columns sit in the middle of 1920, leaving (1920 - 640) / 2 = 640 on each side. Column
  // 100 is thus in the left pillar, and output column 640 shows input column 0.
  EXPECT_EQ(0, At(*out, kYPlane, 100, 500));
  EXPECT_EQ(At(narrow, kYPlane, 0, 500), At(*out, kYPlane, 640, 500));
  // Black needs neutral chroma as well as zero luma. In the half-width U plane the pillar is 320
  // samples wide, so column 50 lies inside it.
  EXPECT_EQ(128, At(*out, kUPlane, 50, 200));

  // A 1920x1200 frame is resampled from itself, not from the earlier padding.
  I420VideoFrame tall;
  MakeI420(tall, 1920, 1200, 9);
  ASSERT_EQ(0, vpm_->PreprocessFrame(tall, &out));
  ASSERT_NE(nullptr, out);
  // Column 100 was in the black pillar of the previous picture, so a stale source would show up
  // here. The tolerance leaves room for vertical filtering from 1200 to 1080 rows.
  EXPECT_NEAR(At(tall, kYPlane, 100, 0), At(*out, kYPlane, 100, 0), 3);
}

// After Reset the target is gone with the components' own: a frame that
// needs shaping is refused (-3) until a target is set again, and is never
// answered with the picture made from a frame before the reset (the padded
// frame of the old target size was handed out again, with 0).
TEST_F(VideoProcessingTest, ResetNeverHandsOutAnEarlierPicture) {
  const struct {
    const char* name;
    bool crop;
    int w, h;
  } cases[] = {
      {"crop off: padded to the target", false, 640, 1080},
      {"crop off: resampled", false, 1440, 900},
      {"crop on: cropped", true, 1920, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, vpm_->SetTargetResolution(1920, 1080, 30));
    vpm_->EnableCrop(c.crop ? 1 : 0);
    I420VideoFrame before, after;
    MakeI420(before, c.w, c.h, 9);
    // Same size as the first frame, so a picture kept from before the reset would fit in every
    // dimension and only its content could give it away.
    MakeI420(after, c.w, c.h, 77);
    IRawVideoFrame* out = nullptr;
    ASSERT_EQ(0, vpm_->PreprocessFrame(before, &out));
    ASSERT_NE(nullptr, out);

    vpm_->Reset();
    vpm_->EnableCrop(c.crop ? 1 : 0);
    // Starts out non-null, so the check below proves that a refused call also clears the output
    // pointer.
    out = &after;
    EXPECT_EQ(VPM_PARAMETER_ERROR, vpm_->PreprocessFrame(after, &out));
    EXPECT_EQ(nullptr, out);

    // A new target: the frame is shaped from itself, as a fresh module does.
    ASSERT_EQ(0, vpm_->SetTargetResolution(1920, 1080, 30));
    ASSERT_EQ(0, vpm_->PreprocessFrame(after, &out));
    ASSERT_NE(nullptr, out);
    // A module that has never seen the first frame gives the reference picture; any trace of that
    // frame in the reused module would make the two differ.
    std::unique_ptr<VideoProcessingModule, ModuleDeleter> fresh(VideoProcessingModule::Create(8, &clock_));
    ASSERT_EQ(0, fresh->SetTargetResolution(1920, 1080, 30));
    fresh->EnableCrop(c.crop ? 1 : 0);
    IRawVideoFrame* expected = nullptr;
    ASSERT_EQ(0, fresh->PreprocessFrame(after, &expected));
    ASSERT_NE(nullptr, expected);
    ASSERT_EQ(expected->width(), out->width());
    ASSERT_EQ(expected->height(), out->height());
    // A sparse grid is enough to tell the pictures apart: rows 0 to 1067 and columns 0 to 1919
    // give 12 x 20 = 240 points.
    for (int y = 0; y < out->height(); y += 97) {
      for (int x = 0; x < out->width(); x += 101) {
        ASSERT_EQ(At(*expected, kYPlane, x, y), At(*out, kYPlane, x, y)) << x << "," << y;
      }
    }
    // Drops the target and the pictures, so the next case starts without them.
    vpm_->Reset();
  }
}

// The input differs from the target size and would normally be resampled. In this mode the call
// still succeeds, but hands back no picture.
TEST_F(VideoProcessingTest, ResampleModeZeroNeverProducesOutput) {
  ASSERT_EQ(0, vpm_->SetTargetResolution(1280, 720, 30));
  vpm_->SetInputFrameResampleMode(kNoRescaling);
  I420VideoFrame in;
  MakeI420(in, 1920, 1080);
  IRawVideoFrame* out = &in;
  ASSERT_EQ(0, vpm_->PreprocessFrame(in, &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(VideoProcessingTest, RejectsZeroTargetsAndEmptyFrames) {
  EXPECT_EQ(VPM_PARAMETER_ERROR, vpm_->SetTargetResolution(0, 720, 30));
  EXPECT_EQ(VPM_PARAMETER_ERROR, vpm_->SetTargetResolution(1280, 720, 0));
  // A valid target is set before the empty frame is tried, so the refusal below can only come from
  // the frame.
  ASSERT_EQ(0, vpm_->SetTargetResolution(1280, 720, 30));
  EXPECT_EQ(1280u, vpm_->DecimatedWidth());
  EXPECT_EQ(720u, vpm_->DecimatedHeight());
  I420VideoFrame empty;
  IRawVideoFrame* out = nullptr;
  EXPECT_EQ(VPM_PARAMETER_ERROR, vpm_->PreprocessFrame(empty, &out));
  EXPECT_EQ(nullptr, vpm_->ContentMetrics());
}

// Fills the whole allocation, including any row padding, so the mean is exactly the given value.
// Chroma is left as it was.
void FillLuma(I420VideoFrame& frame, uint8_t value) {
  std::memset(frame.buffer(kYPlane), value, static_cast<size_t>(frame.allocated_size(kYPlane)));
}

TEST_F(VideoProcessingTest, DarkFramesAreBrightenedUnderDenoiseTypeTwo) {
  // The target equals the frame size, so no resampling takes part. Brightening is done in the
  // input frame itself, which is why the checks read frame and not out.
  ASSERT_EQ(0, vpm_->SetTargetResolution(640, 480, 30));
  ASSERT_EQ(0, vpm_->EnableDenoising(kDenoiseDarkOnly));
  I420VideoFrame frame;
  MakeI420(frame, 640, 480);
  IRawVideoFrame* out = nullptr;

  FillLuma(frame, 99);
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_EQ(100, At(frame, kYPlane, 10, 10)) << "mean 99 is brightened by 1";

  // The dark decision stands for 5000 ms: a bright frame is measured again
  // (mean 100: left alone), a dark one still brightened.
  FillLuma(frame, 100);
  clock_.AdvanceTimeMilliseconds(5000);
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_EQ(100, At(frame, kYPlane, 10, 10));
  // Dark frames are lifted to a mean of 100, so this one gets 100 - 50 = 50 added.
  FillLuma(frame, 50);
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_EQ(100, At(frame, kYPlane, 10, 10));

  // After more than 5000 ms a bright frame clears the decision.
  FillLuma(frame, 120);
  clock_.AdvanceTimeMilliseconds(1);
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  // The clock has not moved since the bright frame cleared the decision, so this dark frame is
  // left at 50.
  FillLuma(frame, 50);
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_EQ(50, At(frame, kYPlane, 10, 10));
}

// A type already in force is not replaced by another: the second call returns 0 but changes
// nothing. Switching types means going through kDenoiseOff first.
TEST_F(VideoProcessingTest, DenoiseTypeStaysWhileOn) {
  ASSERT_EQ(0, vpm_->SetTargetResolution(640, 480, 30));
  ASSERT_EQ(0, vpm_->EnableDenoising(kDenoiseAlways));
  ASSERT_EQ(0, vpm_->EnableDenoising(kDenoiseDarkOnly));  // type 1 stays
  I420VideoFrame frame;
  MakeI420(frame, 640, 480);
  // A flat picture gives smoothing nothing to alter, so a changed value could only come from
  // brightening.
  FillLuma(frame, 40);
  IRawVideoFrame* out = nullptr;
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_EQ(40, At(frame, kYPlane, 0, 0)) << "type 1 does not brighten";
  ASSERT_EQ(0, vpm_->EnableDenoising(kDenoiseOff));
  ASSERT_EQ(0, vpm_->EnableDenoising(kDenoiseDarkOnly));
  // Type 2 is now in force, and the mean of 40 is raised by 60 to 100.
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_EQ(100, At(frame, kYPlane, 0, 0));
}

// Alternates a frame that passes unchanged with one that needs padding. If the padded frame were
// dropped whenever it is not needed, the next narrow input would have to allocate it again.
TEST_F(VideoProcessingTest, NoAllocationOnceTheIntermediateFramesExist) {
  if (!testing_alloc::Available()) GTEST_SKIP() << "allocation counting needs the plain allocator";
  ASSERT_EQ(0, vpm_->SetTargetResolution(1920, 1080, 30));
  vpm_->EnableCrop(0);
  I420VideoFrame same, narrow;
  MakeI420(same, 1920, 1080);
  MakeI420(narrow, 640, 1080);
  IRawVideoFrame* out = nullptr;
  ASSERT_EQ(0, vpm_->PreprocessFrame(narrow, &out));  // builds the padded frame
  // Counting starts after the first narrow frame, because building the intermediate picture is
  // allowed to allocate once.
  testing_alloc::Start();
  for (int i = 0; i < 5; ++i) {
    vpm_->PreprocessFrame(same, &out);
    vpm_->PreprocessFrame(narrow, &out);
  }
  EXPECT_EQ(0, testing_alloc::Stop());
}

TEST_F(VideoProcessingTest, ContentAnalysisRunsOnEverySecondFrame) {
  ASSERT_EQ(0, vpm_->SetTargetResolution(640, 480, 30));
  I420VideoFrame frame;
  MakeI420(frame, 640, 480);
  IRawVideoFrame* out = nullptr;
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_EQ(nullptr, vpm_->ContentMetrics()) << "off by default";

  vpm_->EnableContentAnalysis(true, true);
  // Frames 1, 3, 5 are analysed: each is fully changed against the previous
  // analysed one (luma 0, 100, 0), frames 2 and 4 (never compared) keep the
  // metrics.
  const uint8_t luma[] = {0, 200, 100, 50, 0};
  const float motion[] = {0.0f, 0.0f, 0.076f, 0.076f, 0.076f};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    FillLuma(frame, luma[i]);
    ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
    ASSERT_NE(nullptr, vpm_->ContentMetrics());
    EXPECT_EQ(motion[i], vpm_->ContentMetrics()->motion_magnitude);
  }
  // Frame 6 is skipped; frame 7 is resampled and its output (640x480,
  // bright) is compared with frame 5 (dark). The input itself, of another
  // size, would have counted as a first frame without motion.
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  I420VideoFrame large;
  MakeI420(large, 1280, 960);
  FillLuma(large, 200);
  ASSERT_EQ(0, vpm_->PreprocessFrame(large, &out));
  ASSERT_NE(nullptr, out);
  ASSERT_NE(nullptr, vpm_->ContentMetrics());
  EXPECT_EQ(0.076f, vpm_->ContentMetrics()->motion_magnitude);

  // Switched off, the analysis leaves no metrics behind: still frames that
  // follow must not be reported as moving.
  vpm_->EnableContentAnalysis(false, false);
  EXPECT_EQ(nullptr, vpm_->ContentMetrics());
  // Ten frames would span five analysis turns if the analysis were still running.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
    EXPECT_EQ(nullptr, vpm_->ContentMetrics());
  }
  vpm_->EnableContentAnalysis(true, false);
  vpm_->Reset();
  EXPECT_EQ(nullptr, vpm_->ContentMetrics());
  // Reset also removed the target; it is set again so that the null metrics below come from a
  // successfully processed frame.
  ASSERT_EQ(0, vpm_->SetTargetResolution(640, 480, 30));
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_EQ(nullptr, vpm_->ContentMetrics()) << "reset switched the analysis off";
}

// The first three sizes sit exactly on the thresholds and show that these are inclusive. For
// 176x144, 25344 >> 1 >> 1 = 6336 samples; 100x100 lies below them all and is read in full.
TEST(VideoProcessingStatsTest, MeanStatsSampleASparseGrid) {
  struct Case {
    int w, h;
    uint8_t exponent;
  } cases[] = {{640, 480, 3}, {352, 288, 2}, {176, 144, 1}, {100, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    I420VideoFrame frame;
    MakeI420(frame, c.w, c.h);
    FillLuma(frame, 77);
    VideoProcessingModule::FrameStats stats;
    ASSERT_EQ(0, VideoProcessingModule::GetFrameMeanStats(&stats, frame));
    EXPECT_EQ(c.exponent, stats.sub_sampl_width);
    EXPECT_EQ(77u, stats.mean);
    EXPECT_EQ(static_cast<uint32_t>((c.w * c.h >> c.exponent) >> c.exponent), stats.num_pixels);
    EXPECT_TRUE(VideoProcessingModule::ValidFrameStats(stats));
    ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, frame));
    // Each sample has the value 77, so that one histogram entry must hold the whole count.
    EXPECT_EQ(stats.num_pixels, stats.hist[77]);
  }
  I420VideoFrame empty;
  VideoProcessingModule::FrameStats stats;
  EXPECT_EQ(VPM_PARAMETER_ERROR, VideoProcessingModule::GetFrameMeanStats(&stats, empty));
}

// Each row has 100 picture bytes of 40 followed by 28 padding bytes of 255. At this size no pixel
// is skipped, so reading rows without the stride would pull 255s into the mean.
TEST(VideoProcessingStatsTest, MeanStatsReadRowsWithTheStride) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(100, 100, 128, 64, 64));
  std::memset(frame.buffer(kYPlane), 255, static_cast<size_t>(frame.allocated_size(kYPlane)));
  for (int y = 0; y < 100; ++y) std::memset(frame.buffer(kYPlane) + y * 128, 40, 100);
  VideoProcessingModule::FrameStats stats;
  ASSERT_EQ(0, VideoProcessingModule::GetFrameMeanStats(&stats, frame));
  EXPECT_EQ(40u, stats.mean) << "the bytes past each row are not sampled";
}

TEST_F(VideoProcessingTest, DenoiseTypeOneSmoothsEveryFrame) {
  ASSERT_EQ(0, vpm_->SetTargetResolution(64, 48, 30));
  I420VideoFrame frame, copy;
  MakeI420(frame, 64, 48);
  // Disturbs every seventh sample by flipping its low four bits, which gives the smoothing
  // something to change.
  for (int i = 0; i < 64 * 48; i += 7) frame.buffer(kYPlane)[i] ^= 0x0F;
  ASSERT_EQ(0, copy.CopyFrame(frame));
  IRawVideoFrame* out = nullptr;
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_EQ(0, std::memcmp(frame.buffer(kYPlane), copy.buffer(kYPlane), 64 * 48)) << "denoising off";
  ASSERT_EQ(0, vpm_->EnableDenoising(kDenoiseAlways));
  ASSERT_EQ(0, vpm_->PreprocessFrame(frame, &out));
  EXPECT_NE(0, std::memcmp(frame.buffer(kYPlane), copy.buffer(kYPlane), 64 * 48));
  // The copy still holds the disturbed picture, so the direct call starts from the same samples as
  // PreprocessFrame did and has to end with the same bytes.
  ASSERT_EQ(0, vpm_->Denoising(&copy));
  ASSERT_EQ(0, std::memcmp(frame.buffer(kYPlane), copy.buffer(kYPlane), 64 * 48)) << "the module's Denoising";
}

TEST(VideoProcessingStatsTest, BrightenClamps) {
  I420VideoFrame frame;
  MakeI420(frame, 8, 2);
  // The first row runs from 0 to 7 x 36 = 252. Adding 100 gives 100 at the left, while 352 at the
  // right is held at 255.
  for (int x = 0; x < 8; ++x) frame.buffer(kYPlane)[x] = static_cast<uint8_t>(x * 36);
  ASSERT_EQ(0, VideoProcessingModule::Brighten(&frame, 100));
  EXPECT_EQ(100, At(frame, kYPlane, 0, 0));
  EXPECT_EQ(255, At(frame, kYPlane, 7, 0));
  // An offset beyond the whole range is allowed: 255 - 300 = -45 is held at 0.
  ASSERT_EQ(0, VideoProcessingModule::Brighten(&frame, -300));
  EXPECT_EQ(0, At(frame, kYPlane, 7, 0));
}

}  // namespace
}  // namespace webrtc
