/*
 * Checks the pad, crop and resample steps on synthetic frames: the resulting sizes, the copied
 * times, the cases that must leave the output alone, and the refusals. An output frame that starts
 * empty serves as the probe, since a zero size afterwards shows that nothing was written to it.
 */
#include "webrtc/modules/video_processing/spatial_resampler.h"

#include <gtest/gtest.h>

#include "webrtc/common_video/yuy2_video_frame.h"
#include "webrtc/modules/video_processing/test_frames.h"

namespace webrtc {
namespace {

using test::At;
using test::MakeI420;

TEST(VPMSimpleSpatialPadTest, PadsTowardTheTargetAspect) {
  // The 1000x1000 row separates the two roundings: 1920 * 1000 / 1080 truncates to 1777, which
  // I420 raises to 1778. In the other rows the computed side is already even, so both columns
  // agree.
  struct Case {
    int w, h, tw, th;
    int i420_w, i420_h;  // I420 rounds the computed side up to even
    int nv_w, nv_h;
  } cases[] = {
      {2560, 1080, 1920, 1080, 2560, 1440, 2560, 1440},  // wider: rows added
      {1280, 1024, 1920, 1080, 1820, 1024, 1820, 1024},  // taller: columns added
      {1000, 1000, 1920, 1080, 1778, 1000, 1777, 1000},
      {640, 1080, 1920, 1080, 1920, 1080, 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " toward " << c.tw << "x" << c.th);
    int w = 0, h = 0;
    VPMSimpleSpatialPad::PaddedSize(c.w, c.h, c.tw, c.th, true, &w, &h);
    EXPECT_EQ(c.i420_w, w);
    EXPECT_EQ(c.i420_h, h);
    VPMSimpleSpatialPad::PaddedSize(c.w, c.h, c.tw, c.th, false, &w, &h);
    EXPECT_EQ(c.nv_w, w);
    EXPECT_EQ(c.nv_h, h);

    // The same sizes must come out of a real pad. Only I420 frames take this path; the NV sizes
    // are checked through PaddedSize alone.
    VPMSimpleSpatialPad pad;
    ASSERT_EQ(0, pad.SetTargetFrameSize(c.tw, c.th));
    I420VideoFrame in, out;
    MakeI420(in, c.w, c.h);
    in.set_timestamp(9000);
    in.set_render_time_ms(77);
    ASSERT_EQ(0, pad.PadFrame(in, &out));
    EXPECT_EQ(c.i420_w, out.width());
    EXPECT_EQ(c.i420_h, out.height());
    EXPECT_EQ(9000u, out.timestamp());
    EXPECT_EQ(77, out.render_time_ms());
  }
}

TEST(VPMSimpleSpatialPadTest, SameAspectLeavesOutputUntouched) {
  VPMSimpleSpatialPad pad;
  ASSERT_EQ(0, pad.SetTargetFrameSize(1920, 1080));
  I420VideoFrame in, out;
  MakeI420(in, 1280, 720);
  // Both sizes are 16:9, so the cross products match although the sizes differ.
  EXPECT_FALSE(pad.ApplyPad(1280, 720));
  ASSERT_EQ(0, pad.PadFrame(in, &out));
  EXPECT_TRUE(out.IsZeroSize());
}

TEST(VPMSimpleSpatialPadTest, PaddingToTheSourceSizeStillHoldsThePicture) {
  // 1366x768 toward 16:9 rounds to its own size: the padded frame must hold
  // the picture, not a black canvas.
  VPMSimpleSpatialPad pad;
  // The height works out as 1080 * 1366 / 1920 = 768.375 and truncates to 768, so source and
  // padded size are equal.
  ASSERT_EQ(0, pad.SetTargetFrameSize(1920, 1080));
  I420VideoFrame in, out;
  MakeI420(in, 1366, 768, 11);
  // The ratios still differ slightly, so the pad is not skipped and the output has to be filled.
  ASSERT_TRUE(pad.ApplyPad(1366, 768));
  ASSERT_EQ(0, pad.PadFrame(in, &out));
  ASSERT_EQ(1366, out.width());
  ASSERT_EQ(768, out.height());
  // The points cover the first and last rows and columns as well as the middle, so a shifted
  // picture would show up too.
  for (int y : {0, 400, 767})
    for (int x : {0, 683, 1365}) EXPECT_EQ(At(in, kYPlane, x, y), At(out, kYPlane, x, y));
  // The chroma plane of this frame is 683x384, which makes this its last sample.
  EXPECT_EQ(At(in, kUPlane, 682, 383), At(out, kUPlane, 682, 383));
}

TEST(VPMSimpleSpatialResamplerTest, ModeZeroOrTargetSizeLeavesOutputUntouched) {
  I420VideoFrame in, out;
  MakeI420(in, 1280, 720);
  VPMSimpleSpatialResampler resampler;
  ASSERT_EQ(0, resampler.SetTargetFrameSize(1280, 720));
  EXPECT_EQ(0, resampler.ResampleFrame(&in, &out));
  EXPECT_TRUE(out.IsZeroSize());
  // The target is stored before mode 0 is switched on; afterwards the call would be ignored.
  ASSERT_EQ(0, resampler.SetTargetFrameSize(640, 360));
  resampler.SetInputFrameResampleMode(kNoRescaling);
  // In any other mode 0x0 gives -3.
  EXPECT_EQ(0, resampler.SetTargetFrameSize(0, 0)) << "mode 0 stores nothing";
  EXPECT_EQ(640, resampler.TargetWidth());
  // The stored 640x360 differs from the input, so the mode alone prevents the scaling.
  EXPECT_EQ(0, resampler.ResampleFrame(&in, &out));
  EXPECT_TRUE(out.IsZeroSize());
}

// Nothing to do gives 0 with the output untouched, whether there is an
// output frame or not: a pad with no target (0x0) or one of the input's
// aspect, a resample in mode 0 or toward the input's own size.
TEST(SpatialGeometryTest, NothingToDoLeavesTheOutputUntouched) {
  I420VideoFrame in;
  MakeI420(in, 1280, 720);
  const struct {
    const char* name;
    int pad_w, pad_h;  // 0: no target set
    VideoFrameResampling mode;
    int resample_w, resample_h;
  } cases[] = {
      {"no pad target, mode 0", 0, 0, kNoRescaling, 640, 360},
      {"the input's aspect, the input's size", 1920, 1080, kFastRescaling, 1280, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VPMSimpleSpatialPad pad;
    // SetTargetFrameSize refuses 0 with -3, so the case without a target must skip the call.
    if (c.pad_w > 0) {
      ASSERT_EQ(0, pad.SetTargetFrameSize(c.pad_w, c.pad_h));
    }
    VPMSimpleSpatialResampler resampler;
    // Set before the mode, because mode 0 would discard the size.
    ASSERT_EQ(0, resampler.SetTargetFrameSize(c.resample_w, c.resample_h));
    resampler.SetInputFrameResampleMode(c.mode);
    I420VideoFrame out;
    EXPECT_EQ(0, pad.PadFrame(in, &out));
    EXPECT_TRUE(out.IsZeroSize());
    EXPECT_EQ(0, pad.PadFrame(in, nullptr));
    EXPECT_EQ(0, resampler.ResampleFrame(&in, &out));
    EXPECT_TRUE(out.IsZeroSize());
    EXPECT_EQ(0, resampler.ResampleFrame(&in, nullptr));
  }
  // With something to do, a missing output is refused.
  VPMSimpleSpatialPad pad;
  // A square target differs from the 16:9 input, so the pad has work to do and needs an output.
  ASSERT_EQ(0, pad.SetTargetFrameSize(1000, 1000));
  EXPECT_EQ(-1, pad.PadFrame(in, nullptr));
  VPMSimpleSpatialResampler resampler;
  ASSERT_EQ(0, resampler.SetTargetFrameSize(640, 360));
  EXPECT_EQ(-1, resampler.ResampleFrame(&in, nullptr));
}

TEST(VPMSimpleSpatialResamplerTest, ScalesToTargetAndCarriesTimes) {
  I420VideoFrame in, out;
  MakeI420(in, 1920, 1080);
  in.set_timestamp(1234);
  in.set_render_time_ms(5678);
  VPMSimpleSpatialResampler resampler;
  // A refused size leaves the previous target in place.
  EXPECT_EQ(-3, resampler.SetTargetFrameSize(0, 720));
  ASSERT_EQ(0, resampler.SetTargetFrameSize(1280, 720));
  ASSERT_EQ(0, resampler.ResampleFrame(&in, &out));
  EXPECT_EQ(1280, out.width());
  EXPECT_EQ(720, out.height());
  EXPECT_EQ(1234u, out.timestamp());
  EXPECT_EQ(5678, out.render_time_ms());
}

TEST(VPMSimpleSpatialCropTest, CropsToAspectAndCarriesTimes) {
  I420VideoFrame in, out;
  MakeI420(in, 1920, 1200);
  in.set_render_time_ms(42);
  VPMSimpleSpatialCrop crop;
  ASSERT_EQ(0, crop.SetTargetFrameSize(1280, 720));
  ASSERT_EQ(0, crop.CropFrame(in, &out));
  // The full width is kept and the height becomes 1920 * 720 / 1280 = 1080: the crop takes on the
  // target's ratio without scaling to 1280x720.
  EXPECT_EQ(1920, out.width());
  EXPECT_EQ(1080, out.height());
  EXPECT_EQ(42, out.render_time_ms());
}

TEST(SpatialGeometryTest, RefusesUnsupportedTypesAndMismatchedOutputs) {
  YUY2VideoFrame yuy2;
  ASSERT_EQ(0, yuy2.CreateEmptyFrame(64, 48));
  I420VideoFrame i420;
  MakeI420(i420, 64, 48);
  NV21VideoFrame nv21;
  VPMSimpleSpatialResampler resampler;
  VPMSimpleSpatialCrop crop;
  VPMSimpleSpatialPad pad;
  // The targets must leave work to do, or the I420 calls below would return 0 before looking at
  // the output. 32x24 has the 4:3 ratio of the 64x48 input, so the pad gets a square target
  // instead.
  resampler.SetTargetFrameSize(32, 24);
  crop.SetTargetFrameSize(32, 24);
  pad.SetTargetFrameSize(48, 48);
  // Input and output share a type here, which shows that a matching pair is still refused when the
  // type is unsupported.
  YUY2VideoFrame out;
  EXPECT_EQ(-1, resampler.ResampleFrame(&yuy2, &out));
  EXPECT_EQ(-1, crop.CropFrame(yuy2, &out));
  EXPECT_EQ(-1, pad.PadFrame(yuy2, &out));
  // An I420 input with an NV output frame would be written as the wrong class.
  EXPECT_EQ(-1, resampler.ResampleFrame(&i420, &nv21));
  EXPECT_EQ(-1, pad.PadFrame(i420, &nv21));
}

}  // namespace
}  // namespace webrtc
