/*
 * Checks the denoiser by running it in place on frames built here and comparing samples with known
 * values, with a snapshot, or with a second frame holding the same picture in another layout.
 * Planes with a single spike pin the exact arithmetic. Random frames show which samples may change
 * and that neither row strides nor interleaved chroma alter the result. Frames go through
 * ProcessFrame, except in the chroma group test, which calls the plane filter directly on a small
 * array. Because filtering overwrites its input, a snapshot has to be taken before the call.
 */
#include "webrtc/modules/video_processing/denoising.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/common_video/yuy2_video_frame.h"
#include "webrtc/modules/video_processing/test_frames.h"

namespace webrtc {
namespace {

using test::At;

// A random I420 frame; planes `pad` bytes wider than their rows.
void RandomI420(I420VideoFrame& frame, int width, int height, uint32_t seed, int pad = 0) {
  const int half = (width + 1) / 2;
  // A failed ASSERT_EQ returns from this helper only; the calling test carries on with whatever
  // the frame then holds.
  ASSERT_EQ(0, frame.CreateEmptyFrame(width, height, width + pad, half + pad, half + pad));
  // The C++ standard fixes the output sequence of mt19937, so a seed gives the same samples on
  // every run and platform, and the exact comparisons in the tests are repeatable.
  std::mt19937 rng(seed);
  for (PlaneType plane : {kYPlane, kUPlane, kVPlane}) {
    for (int i = 0; i < frame.allocated_size(plane); ++i) frame.buffer(plane)[i] = static_cast<uint8_t>(rng());
  }
}

std::vector<uint8_t> Snapshot(const IRawVideoFrame& frame, PlaneType plane) {
  return std::vector<uint8_t>(frame.buffer(plane), frame.buffer(plane) + frame.allocated_size(plane));
}

TEST(DenoisingTest, FlatPlanesAndSmallDifferencesAreUnchanged) {
  I420VideoFrame frame;
  test::MakeI420(frame, 64, 48);
  for (PlaneType plane : {kYPlane, kUPlane, kVPlane}) {
    std::memset(frame.buffer(plane), plane == kYPlane ? 90 : 128, static_cast<size_t>(frame.allocated_size(plane)));
  }
  // One luma pixel one above its neighbours: weights 32 x 7 and 30 give
  // (256 c + 30) >> 8 = c; one whose neighbours all differ by more than 32
  // has weight sum 0.
  uint8_t* y = frame.buffer(kYPlane);
  // Indexing with 64 as the row length relies on the luma plane being packed, with a stride equal
  // to the width.
  y[20 * 64 + 20] = 91;
  y[30 * 64 + 30] = 200;
  VPMDenoising denoiser;
  ASSERT_EQ(0, denoiser.ProcessFrame(&frame));
  EXPECT_EQ(90, At(frame, kYPlane, 21, 21)) << "next to the 91: keeps its value";
  EXPECT_EQ(200, At(frame, kYPlane, 30, 30));
  for (int i = 0; i < frame.allocated_size(kUPlane); ++i) ASSERT_EQ(128, frame.buffer(kUPlane)[i]);
  // The count takes in every sample that is not 90, so it includes the 200 itself: 1 for it, up to
  // 8 for its neighbours and 1 if the 91 is kept make the limit of 10.
  int changed = 0;
  for (int i = 0; i < frame.allocated_size(kYPlane); ++i) changed += y[i] != 90;
  EXPECT_LE(changed, 10) << "only the bright pixel's neighbours may move";
}

TEST(DenoisingTest, ChromaGroupIsTheWeightedAverageOfThePlaneBeforeIt) {
  // 12 x 5: one row (2) and one group (columns 2 to 9) are filtered.
  uint8_t plane[5 * 12];
  std::memset(plane, 100, sizeof(plane));
  // Row 2 is the only one of the 5 rows with two rows on both sides, so the spike sits where its
  // effect can be seen in full.
  plane[2 * 12 + 5] = 164;
  VPMDenoising::WaverageDenoiseChroma(plane, 12, 5, 12);
  // The spike is 64 above the flat 100. Its own column keeps 20 of that (5/16), columns one away
  // get 4 (1/16) and columns two away get 2 (1/32). Columns 6 and 7 mirror columns 4 and 3, which
  // holds only if they are computed from the original 164 and not from the 120 that replaces it.
  const uint8_t expected[12] = {100, 100, 100, 102, 104, 120, 104, 102, 100, 100, 100, 100};
  for (int x = 0; x < 12; ++x) EXPECT_EQ(expected[x], plane[2 * 12 + x]) << x;
  for (int x = 0; x < 12; ++x) EXPECT_EQ(100, plane[1 * 12 + x]) << "border row";
}

TEST(DenoisingTest, OnlyTheInteriorOfA640x480FrameChanges) {
  I420VideoFrame frame;
  RandomI420(frame, 640, 480, 1);
  // The snapshots stand in Y, U, V order because the loop below picks one with the plane type as
  // the index.
  const std::vector<uint8_t> before[3] = {Snapshot(frame, kYPlane), Snapshot(frame, kUPlane),
                                          Snapshot(frame, kVPlane)};
  VPMDenoising denoiser;
  ASSERT_EQ(0, denoiser.ProcessFrame(&frame));
  // The border is the number of samples at each edge that must keep their values: 1 for luma and 2
  // for chroma, so chroma columns 2 to 317 may change.
  struct Plane {
    PlaneType type;
    int width, height, border;
  } planes[] = {{kYPlane, 640, 480, 1}, {kUPlane, 320, 240, 2}, {kVPlane, 320, 240, 2}};
  for (const Plane& p : planes) {
    SCOPED_TRACE(p.type);
    std::vector<bool> row_changed(p.height), column_changed(p.width);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        // The offset y * width + x into the snapshot is right only for packed planes, which
        // RandomI420 makes when no padding is asked for.
        const bool changed = At(frame, p.type, x, y) != before[p.type][y * p.width + x];
        const bool interior = x >= p.border && x < p.width - p.border && y >= p.border && y < p.height - p.border;
        if (changed) {
          ASSERT_TRUE(interior) << x << "," << y;
          row_changed[y] = column_changed[x] = true;
        }
      }
    }
    // With random input each interior row and column should have at least one changed sample. A
    // row or column without one would mean that the filter skipped it, for instance at the end of
    // a line.
    for (int y = p.border; y < p.height - p.border; ++y) EXPECT_TRUE(row_changed[y]) << "row " << y;
    for (int x = p.border; x < p.width - p.border; ++x) EXPECT_TRUE(column_changed[x]) << "column " << x;
  }
}

TEST(DenoisingTest, StridedPlanesGiveThePackedResult) {
  // The widths cover chroma rows of different lengths: 640 gives 320 columns, 642 gives 321 and 37
  // gives 18 compared ones, so line ends that do not fill a whole group are exercised too.
  for (int width : {640, 642, 37}) {
    SCOPED_TRACE(width);
    I420VideoFrame packed, strided;
    RandomI420(packed, width, 50, 3);
    ASSERT_EQ(0, strided.CreateEmptyFrame(width, 50, width + 64, width / 2 + 32, width / 2 + 32));
    for (PlaneType plane : {kYPlane, kUPlane, kVPlane}) {
      const int w = plane == kYPlane ? width : width / 2;
      const int h = plane == kYPlane ? 50 : 25;
      for (int y = 0; y < h; ++y) {
        // Rows are copied one by one because the two frames have different strides; one copy of
        // the whole plane would shift every row after the first.
        std::memcpy(strided.buffer(plane) + y * strided.stride(plane), packed.buffer(plane) + y * packed.stride(plane),
                    static_cast<size_t>(w));
      }
    }
    VPMDenoising denoiser;
    ASSERT_EQ(0, denoiser.ProcessFrame(&packed));
    ASSERT_EQ(0, denoiser.ProcessFrame(&strided));
    for (PlaneType plane : {kYPlane, kUPlane, kVPlane}) {
      const int w = plane == kYPlane ? width : width / 2;
      const int h = plane == kYPlane ? 50 : 25;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(At(packed, plane, x, y), At(strided, plane, x, y)) << x << "," << y;
    }
  }
}

TEST(DenoisingTest, InterleavedChromaEqualsPlanarAfterDeinterleaving) {
  I420VideoFrame i420;
  RandomI420(i420, 640, 480, 5);
  {
    NV21VideoFrame nv;  // NV12 and NV21 frames share this class and layout
    ASSERT_EQ(0, nv.CreateEmptyFrame(640, 480, 640, 640));
    std::memcpy(nv.buffer(kYPlane), i420.buffer(kYPlane), 640 * 480);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        // One interleaved row holds 320 pairs in 640 bytes, U at 2x and V at 2x + 1. The two
        // planes carry different noise, so a filter that took the adjacent byte as a neighbour
        // would not reproduce the planar values.
        nv.buffer(kUPlane)[y * 640 + 2 * x] = At(i420, kUPlane, x, y);
        nv.buffer(kUPlane)[y * 640 + 2 * x + 1] = At(i420, kVPlane, x, y);
      }
    }
    I420VideoFrame planar;
    ASSERT_EQ(0, planar.CopyFrame(i420));
    VPMDenoising denoiser;
    ASSERT_EQ(0, denoiser.ProcessFrame(&planar));
    ASSERT_EQ(0, denoiser.ProcessFrame(&nv));
    ASSERT_EQ(0, std::memcmp(planar.buffer(kYPlane), nv.buffer(kYPlane), 640 * 480));
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        ASSERT_EQ(At(planar, kUPlane, x, y), nv.buffer(kUPlane)[y * 640 + 2 * x]) << x << "," << y;
        ASSERT_EQ(At(planar, kVPlane, x, y), nv.buffer(kUPlane)[y * 640 + 2 * x + 1]) << x << "," << y;
      }
    }
  }
}

TEST(DenoisingTest, SmallPlanesAndPackedFramesStayAsTheyAre) {
  // One denoiser takes all the frames of this test in turn, so a change of size or format between
  // calls must not affect the outcome.
  VPMDenoising denoiser;
  struct Case {
    int width, height;
    // With a border of 1, luma of 2 rows or 2 columns has no interior to filter. The 64 x 9 frame
    // has 7 interior rows, so its luma changes while its chroma is still too low.
    bool luma_changes;
  } cases[] = {{64, 2, false}, {64, 9, true}, {2, 64, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    I420VideoFrame frame;
    RandomI420(frame, c.width, c.height, 9);
    const std::vector<uint8_t> y = Snapshot(frame, kYPlane), u = Snapshot(frame, kUPlane);
    ASSERT_EQ(0, denoiser.ProcessFrame(&frame));
    EXPECT_EQ(c.luma_changes, y != Snapshot(frame, kYPlane));
    EXPECT_EQ(u, Snapshot(frame, kUPlane)) << "chroma of 4 rows or fewer";
  }
  // YUY2 has no chroma planes: the whole frame is left alone.
  YUY2VideoFrame yuy2;
  ASSERT_EQ(0, yuy2.CreateEmptyFrame(64, 32));
  std::mt19937 rng(2);
  for (int i = 0; i < yuy2.allocated_size(kYPlane); ++i) yuy2.buffer(kYPlane)[i] = static_cast<uint8_t>(rng());
  const std::vector<uint8_t> packed = Snapshot(yuy2, kYPlane);
  EXPECT_EQ(0, denoiser.ProcessFrame(&yuy2));
  EXPECT_EQ(packed, Snapshot(yuy2, kYPlane));

  I420VideoFrame empty;
  EXPECT_EQ(-1, denoiser.ProcessFrame(&empty));
}

}  // namespace
}  // namespace webrtc
