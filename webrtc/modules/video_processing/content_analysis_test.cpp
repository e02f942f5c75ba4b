/*
 * Checks the content analyser on synthetic luma planes, with expected values worked out by hand or
 * by comparing the plain and SSE2 forms. MakeLuma paints a frame from a function of x and y, and
 * Spatial runs one form on it with a new analyser, so no state passes between measurements. The
 * motion test instead feeds two frames to one analyser, because motion needs a stored predecessor.
 * The remaining tests cover size limits, the exact analysed area, padding, dark frames and the
 * block SAD.
 */
#include "webrtc/modules/video_processing/content_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_processing/video_processing.h"

namespace webrtc {
namespace {

// An I420 frame whose luma is value(x, y); rows `stride` bytes apart, the
// bytes past the width set to 255 so a reader that takes the width as the
// pitch gets other results.
void MakeLuma(I420VideoFrame& frame, int width, int height, const std::function<uint8_t(int, int)>& value,
              int stride = 0) {
  if (stride == 0) stride = width;
  const int half = (width + 1) / 2;
  // Chroma sizes round up for odd frames. The chroma planes are left unfilled because the analyser
  // reads luma only.
  ASSERT_EQ(0, frame.CreateEmptyFrame(width, height, stride, half, half));
  uint8_t* y = frame.buffer(kYPlane);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < stride; ++col) y[row * stride + col] = col < width ? value(col, row) : 255;
  }
}

struct Measures {
  float spatial, horizontal, vertical;
};

// Spatial measures of `frame` by the given form.
Measures Spatial(const I420VideoFrame& frame, bool sse2) {
  VPMContentAnalysisExt analyser(sse2);
  // A processor without SSE2 fails here visibly; otherwise the plain form would be compared with
  // itself.
  if (sse2 && !analyser.UsesSse2ForTesting()) ADD_FAILURE() << "no SSE2 on this processor";
  analyser.EnableSpatial(true);
  const VideoContentMetrics* m = analyser.ComputeContentMetrics(frame);
  if (m == nullptr) {
    ADD_FAILURE() << "no metrics";
    // Real measures cannot be negative, so -1 stands apart from any result.
    return {-1, -1, -1};
  }
  // The values are copied out because the record belongs to the local analyser and goes away with
  // it.
  return {m->spatial_pred_err, m->spatial_pred_err_h, m->spatial_pred_err_v};
}

void ExpectSameInBothForms(const I420VideoFrame& frame) {
  const Measures c = Spatial(frame, false);
  const Measures sse2 = Spatial(frame, true);
  // Exact equality is intended: both forms pass integer sums to the same division, so even the
  // last bit must match.
  EXPECT_EQ(c.spatial, sse2.spatial);
  EXPECT_EQ(c.horizontal, sse2.horizontal);
  EXPECT_EQ(c.vertical, sse2.vertical);
}

TEST(ContentAnalysisTest, SmallFramesGiveNoMetricsAndLargerOnesAreAnalysed) {
  VPMContentAnalysisExt analyser(true);
  analyser.EnableTemporal(true);
  analyser.EnableSpatial(true);
  I420VideoFrame small, large;
  MakeLuma(small, 32, 32, [](int x, int y) { return static_cast<uint8_t>(x * 7 + y); });
  // The second frame of the same small size must not reach the released buffers.
  EXPECT_EQ(nullptr, analyser.ComputeContentMetrics(small));
  EXPECT_EQ(nullptr, analyser.ComputeContentMetrics(small));
  EXPECT_EQ(nullptr, analyser.ContentMetrics());
  // One side at the limit is enough for refusal.
  EXPECT_EQ(VPM_PARAMETER_ERROR, analyser.Initialize(33, 32));
  // The smallest size accepted: it leaves 16 columns and rows 8 to 24 to analyse.
  MakeLuma(large, 33, 33, [](int x, int y) { return static_cast<uint8_t>(x * 7 + y); });
  EXPECT_NE(nullptr, analyser.ComputeContentMetrics(large));
  EXPECT_NE(nullptr, analyser.ComputeContentMetrics(large));
  // Going back to the small size must drop the set-up made for the large one.
  EXPECT_EQ(nullptr, analyser.ComputeContentMetrics(small));

  VPMContentAnalysisExt off(false);
  EXPECT_EQ(nullptr, off.ComputeContentMetrics(large)) << "both switches off";
  I420VideoFrame empty;
  EXPECT_EQ(nullptr, analyser.ComputeContentMetrics(empty));
}

TEST(ContentAnalysisTest, VerticalStripesAt1080p) {
  I420VideoFrame frame;
  MakeLuma(frame, 1920, 1080, [](int x, int) { return static_cast<uint8_t>(x % 2 == 0 ? 200 : 0); });
  // Per analysed pair of columns: total 400 + 400, horizontal 400 + 400,
  // vertical 0, pixels 200 + 0: (800 / 4) / 200, (800 / 2) / 200, 0.
  for (bool sse2 : {false, true}) {
    SCOPED_TRACE(sse2 ? "SSE2" : "plain");
    const Measures m = Spatial(frame, sse2);
    EXPECT_FLOAT_EQ(1.0f, m.spatial);
    EXPECT_FLOAT_EQ(2.0f, m.horizontal);
    EXPECT_FLOAT_EQ(0.0f, m.vertical);
  }
}

TEST(ContentAnalysisTest, AnalysedAreaAt1080pIsEveryFourthRowFrom8To1068AndColumns8To1911) {
  // Analysed pixels also read their direct neighbours, so rows 1067 and 1069 and columns 7 and
  // 1912 still influence the result. The cases expected to have no effect therefore lie one step
  // further out.
  struct Case {
    const char* name;
    int x, y;
    bool counts;
  } cases[] = {
      {"row 10 is skipped and no neighbour", 500, 10, false},
      {"row 1068 is analysed", 500, 1068, true},
      {"row 1073 lies below the area", 500, 1073, false},
      {"column 1911 is analysed", 1911, 12, true},
      {"column 1913 lies right of the area", 1913, 12, false},
      {"column 6 lies left of the area", 6, 12, false},
  };
  I420VideoFrame base;
  MakeLuma(base, 1920, 1080, [](int, int) { return uint8_t{100}; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    I420VideoFrame frame;
    MakeLuma(frame, 1920, 1080, [&](int x, int y) { return static_cast<uint8_t>(x == c.x && y == c.y ? 50 : 100); });
    for (bool sse2 : {false, true}) {
      // The flat base measures 0. The darker pixel at (500, 1068) adds 200 itself and 50 through
      // each side neighbour, so 300 / 4 = 75 is divided by the pixel sum and the result differs
      // from 0.
      const bool changed = Spatial(frame, sse2).spatial != Spatial(base, sse2).spatial;
      EXPECT_EQ(c.counts, changed) << (sse2 ? "SSE2" : "plain");
    }
  }
}

TEST(ContentAnalysisTest, BothFormsAgreeOnWideFramesAndUseTheStride) {
  // A 0/255 checkerboard drives 16-bit lane sums far past 65,535 per row.
  I420VideoFrame checker, random, strided, packed;
  MakeLuma(checker, 1920, 1080, [](int x, int y) { return static_cast<uint8_t>((x + y) % 2 ? 255 : 0); });
  ExpectSameInBothForms(checker);
  // Every analysed pixel adds 1020 to the total and 510 to each direction;
  // half of them add 255 to the pixel sum.
  EXPECT_FLOAT_EQ(2.0f, Spatial(checker, false).spatial);
  EXPECT_FLOAT_EQ(2.0f, Spatial(checker, true).horizontal);
  std::mt19937 rng(7);
  // A width of 1919 misses the 1920 limit, so every second row is analysed, and 1903 inner columns
  // round down to 1888. The fixed seed makes the noise repeatable.
  MakeLuma(random, 1919, 1081, [&](int, int) { return static_cast<uint8_t>(rng()); });
  ExpectSameInBothForms(random);

  auto scene = [](int x, int y) { return static_cast<uint8_t>((x * 13 + y * 7) % 256); };
  MakeLuma(packed, 701, 500, scene);
  // The same picture with 67 padding bytes of 255 per row; using the width as pitch would pull
  // them into the sums.
  MakeLuma(strided, 701, 500, scene, 768);
  for (bool sse2 : {false, true}) {
    const Measures a = Spatial(packed, sse2);
    const Measures b = Spatial(strided, sse2);
    EXPECT_EQ(a.spatial, b.spatial);
    EXPECT_EQ(a.horizontal, b.horizontal);
    EXPECT_EQ(a.vertical, b.vertical);
  }
}

TEST(ContentAnalysisTest, AllZeroPixelsGiveZeroMeasures) {
  I420VideoFrame frame;
  // Row 7 is read only as the upper neighbour of row 8. It makes the difference sums non-zero
  // while the pixel sum stays 0, which is the case the division must avoid.
  MakeLuma(frame, 64, 64, [](int x, int y) { return static_cast<uint8_t>(y == 7 ? 90 : 0); });
  for (bool sse2 : {false, true}) {
    const Measures m = Spatial(frame, sse2);
    EXPECT_EQ(0.0f, m.spatial);
    EXPECT_EQ(0.0f, m.horizontal);
    EXPECT_EQ(0.0f, m.vertical);
  }
}

TEST(ContentAnalysisTest, MotionLevelsFromTheShareOfChangedBlocks) {
  // 1920x1080: 240 x 135 = 32,400 blocks.
  struct Case {
    // The counts sit on and just under the thresholds: 0.375 * 32,400 = 12,150 and 0.075 * 32,400
    // = 2,430. A delta of 6 gives a block SAD of 384, above 320; a delta of 5 gives exactly 320,
    // so even a change in every block counts as none.
    int changed_blocks;
    int delta;
    float motion;
  } cases[] = {
      {12150, 6, 0.076f}, {12149, 6, 0.029f}, {2430, 6, 0.029f}, {2429, 6, 0.0f}, {32400, 5, 0.0f},
  };
  I420VideoFrame previous;
  MakeLuma(previous, 1920, 1080, [](int x, int y) { return static_cast<uint8_t>(100 + (x + y) % 7); });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.changed_blocks << " blocks by " << c.delta);
    VPMContentAnalysisExt analyser(true);
    analyser.EnableTemporal(true);
    ASSERT_NE(nullptr, analyser.ComputeContentMetrics(previous));
    EXPECT_EQ(0.0f, analyser.ContentMetrics()->motion_magnitude) << "the first frame has no motion";
    I420VideoFrame current;
    MakeLuma(
        current, 1920, 1080,
        [&](int x, int y) {
          // Blocks are numbered row by row, 240 to a row, so the first changed_blocks of them get
          // the delta. Values reach at most 112 and cannot wrap.
          const int block = (y / 8) * 240 + x / 8;
          return static_cast<uint8_t>(100 + (x + y) % 7 + (block < c.changed_blocks ? c.delta : 0));
        },
        1952);
    const VideoContentMetrics* m = analyser.ComputeContentMetrics(current);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(c.motion, m->motion_magnitude);
  }
}

TEST(ContentAnalysisTest, SadOfAnEightByEightBlock) {
  uint8_t a[16 * 8], b[8 * 8];
  // Columns 8 to 15 hold 200 and lie outside the block, so a wrong pitch would change the sum.
  // Inside, 64 differences of 5 make 320.
  for (int i = 0; i < 16 * 8; ++i) a[i] = static_cast<uint8_t>(i % 16 < 8 ? 10 : 200);
  for (int i = 0; i < 8 * 8; ++i) b[i] = 15;
  EXPECT_EQ(320u, sad_pixel_8x8_c(a, 16, b, 8));
}

}  // namespace
}  // namespace webrtc
