/*
 * Checks the pair scaler against three kinds of expectation: libyuv's planar scaler run on each
 * channel, sums worked out in the test, and constants for the row kernels. PairPlane supplies the
 * source for most plane tests, and PlanarReference splits it, scales both halves and merges them
 * again. The sizes and modes are chosen to steer ScalePlaneNV21uv into particular paths, so
 * changing them can move a test to another path.
 */
#include "webrtc/libyuv_additions/scale_uv_pairs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "libyuv/cpu_id.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"

namespace libyuv {
namespace {

// Interleaved plane of w pairs x h rows with distinct smooth channels.
std::vector<uint8_t> PairPlane(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(2 * w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The first channel stays within 28 to 228, so the cast cannot wrap. The second is a ramp
      // that wraps at 256, so a mix-up of channels shows.
      p[2 * (y * w + x)] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.3 + y * 0.1));
      p[2 * (y * w + x) + 1] = static_cast<uint8_t>((x * 13 + y * 29) & 0xFF);
    }
  return p;
}

// The reference: each channel scaled on its own by libyuv's planar scaler,
// with its portable kernels (the vector column filter uses 7-bit fractions).
std::vector<uint8_t> PlanarReference(const std::vector<uint8_t>& uv, int sw, int sh, int dw, int dh, int filter) {
  std::vector<uint8_t> u(sw * sh), v(sw * sh), du(dw * dh), dv(dw * dh), out(2 * dw * dh);
  // Mask 1 leaves libyuv without its vector kernels, and -1 enables them again. Doing this in a
  // destructor restores the setting on every way out, so later tests are not affected.
  struct PortableOnly {
    PortableOnly() { MaskCpuFlags(1); }
    ~PortableOnly() { MaskCpuFlags(-1); }
  } portable;
  SplitUVPlane(uv.data(), 2 * sw, u.data(), sw, v.data(), sw, sw, sh);
  ScalePlane(u.data(), sw, sw, sh, du.data(), dw, dw, dh, static_cast<FilterMode>(filter));
  ScalePlane(v.data(), sw, sw, sh, dv.data(), dw, dw, dh, static_cast<FilterMode>(filter));
  MergeUVPlane(du.data(), dw, dv.data(), dw, out.data(), 2 * dw, dw, dh);
  return out;
}

TEST(ScalePlaneNV21uvTest, MatchesPlanarScalingPerChannel) {
  struct Case {
    const char* name;
    int sw, sh, dw, dh, filter;
    // libyuv's column blend now works in 7-bit fractions; ours in 16 bits,
    // which differs by up to a step's difference / 128 (3 on this content).
    int tolerance;
  } cases[] = {
      {"1/2 point", 64, 48, 32, 24, 0, 0},
      {"1/2 linear", 64, 48, 32, 24, 1, 0},
      {"1/2 box", 64, 48, 32, 24, 3, 0},
      {"1/4 point", 64, 48, 16, 12, 0, 0},
      {"1/4 box", 64, 48, 16, 12, 3, 0},
      {"3/4 point", 64, 48, 48, 36, 0, 0},
      {"box, width a multiple of 16", 64, 48, 20, 10, 3, 0},
      {"point down", 64, 48, 40, 30, 0, 0},
      {"point up by 2", 32, 24, 64, 48, 0, 0},
      {"bilinear down", 64, 48, 40, 30, 2, 3},
      {"bilinear up", 32, 24, 80, 60, 2, 3},
      {"linear up", 32, 24, 80, 60, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> src = PairPlane(c.sw, c.sh);
    // The filler makes bytes the scaler fails to write likely to show up as differences.
    std::vector<uint8_t> dst(2 * c.dw * c.dh, 0xEE);
    ASSERT_EQ(0, ScalePlaneNV21uv(src.data(), 2 * c.sw, c.sw, c.sh, dst.data(), 2 * c.dw, c.dw, c.dh, c.filter));
    const std::vector<uint8_t> ref = PlanarReference(src, c.sw, c.sh, c.dw, c.dh, c.filter);
    int worst = 0;
    // Keeps the largest difference of the whole plane, so a failure reports how far off the output
    // is rather than one mismatch per byte.
    for (size_t i = 0; i < dst.size(); ++i) worst = std::max(worst, std::abs(dst[i] - ref[i]));
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(ScalePlaneNV21uvTest, VerticalOnlyStepsWholeRowsFromTheTop) {
  const int w = 5, sh = 8;
  const std::vector<uint8_t> src = PairPlane(w, sh);
  std::vector<uint8_t> dst(2 * w * 4);
  // Equal widths select the vertical path. The step is exactly 2 rows, so the blend fraction is 0
  // and even bilinear mode must return source rows 0, 2, 4 and 6 unchanged.
  ASSERT_EQ(0, ScalePlaneNV21uv(src.data(), 2 * w, w, sh, dst.data(), 2 * w, w, 4, 2));
  for (int r = 0; r < 4; ++r)
    for (int b = 0; b < 2 * w; ++b) ASSERT_EQ(src[(2 * r) * 2 * w + b], dst[r * 2 * w + b]) << r;
}

// Scaling to its own size copies the plane in every filter mode (the row
// stepping of the vertical path once gave rows 0 10 20 20 for 0 10 20 30),
// upside down for a negative source height; the destination row padding is
// left alone.
TEST(ScalePlaneNV21uvTest, OwnSizeCopies) {
  // The destination stride is two bytes longer than a row, which leaves padding to check.
  const int w = 3, h = 4, dst_stride = 2 * w + 2;
  std::vector<uint8_t> src(2 * w * h);
  // Each byte gets its own value, 10 * row + column with columns 0 to 5, so a misplaced row or
  // byte cannot pass.
  for (int r = 0; r < h; ++r)
    for (int b = 0; b < 2 * w; ++b) src[r * 2 * w + b] = static_cast<uint8_t>(10 * r + b);
  for (int filter : {0, 1, 2, 3}) {
    for (bool bottom_up : {false, true}) {
      SCOPED_TRACE(testing::Message() << "filter " << filter << (bottom_up ? ", bottom-up" : ""));
      std::vector<uint8_t> dst(dst_stride * h, 0xEE);
      ASSERT_EQ(0, ScalePlaneNV21uv(src.data(), 2 * w, w, bottom_up ? -h : h, dst.data(), dst_stride, w, h, filter));
      for (int r = 0; r < h; ++r) {
        const int from = bottom_up ? h - 1 - r : r;
        for (int b = 0; b < 2 * w; ++b) ASSERT_EQ(10 * from + b, dst[r * dst_stride + b]) << "row " << r;
        // The first padding byte must still hold the filler, which shows that the copy stops after
        // 2 * w bytes.
        ASSERT_EQ(0xEE, dst[r * dst_stride + 2 * w]);
      }
    }
  }
}

TEST(ScalePlaneNV21uvTest, BoxOfWholePairsForOtherWidths) {
  // A width of 30 is not a multiple of 16, so this reaches the routine that divides by the box
  // area.
  const int sw = 30, sh = 20, dw = 10, dh = 5;  // boxes of 3 x 4 pairs
  const std::vector<uint8_t> src = PairPlane(sw, sh);
  std::vector<uint8_t> dst(2 * dw * dh);
  ASSERT_EQ(0, ScalePlaneNV21uv(src.data(), 2 * sw, sw, sh, dst.data(), 2 * dw, dw, dh, 3));
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int c = 0; c < 2; ++c) {
        int sum = 0;
        for (int r = 0; r < 4; ++r)
          for (int k = 0; k < 3; ++k) sum += src[(4 * y + r) * 2 * sw + 2 * (3 * x + k) + c];
        // Equality with the truncated quotient is exact; a version using reciprocals could come
        // out one lower.
        ASSERT_EQ(sum / 12, dst[y * 2 * dw + 2 * x + c]);
      }
}

TEST(ScalePlaneNV21uvTest, NegativeSourceHeightReadsBottomUp) {
  const int w = 16, h = 8;
  const std::vector<uint8_t> src = PairPlane(w, h);
  std::vector<uint8_t> upside_down(src.size());
  for (int r = 0; r < h; ++r)
    std::copy(src.begin() + (h - 1 - r) * 2 * w, src.begin() + (h - r) * 2 * w, upside_down.begin() + r * 2 * w);
  // At 16 x 8 to 6 x 3 these modes reach the point, bilinear and row-summing box routines, each of
  // which has to cope with a negative stride.
  for (int filter : {0, 2, 3}) {
    SCOPED_TRACE(filter);
    std::vector<uint8_t> a(2 * 6 * 3), b(2 * 6 * 3);
    // The flipped read of the original must equal a normal read of the copy whose rows were
    // reversed beforehand.
    ASSERT_EQ(0, ScalePlaneNV21uv(src.data(), 2 * w, w, -h, a.data(), 12, 6, 3, filter));
    ASSERT_EQ(0, ScalePlaneNV21uv(upside_down.data(), 2 * w, w, h, b.data(), 12, 6, 3, filter));
    EXPECT_EQ(b, a);
  }
}

TEST(ScalePlaneNV21uvTest, RejectsBadArguments) {
  std::vector<uint8_t> b(64);
  // Each call breaks one rule: null source, zero source height, zero source width, zero output
  // height, and a mode above 3. Source and destination may share the buffer because the call
  // returns before touching either.
  EXPECT_EQ(-1, ScalePlaneNV21uv(nullptr, 8, 4, 4, b.data(), 8, 4, 4, 0));
  EXPECT_EQ(-1, ScalePlaneNV21uv(b.data(), 8, 4, 0, b.data(), 8, 4, 4, 0));
  EXPECT_EQ(-1, ScalePlaneNV21uv(b.data(), 8, 0, 4, b.data(), 8, 4, 4, 0));
  EXPECT_EQ(-1, ScalePlaneNV21uv(b.data(), 8, 4, 4, b.data(), 8, 4, 0, 0));
  EXPECT_EQ(-1, ScalePlaneNV21uv(b.data(), 8, 4, 4, b.data(), 8, 4, 4, 7));
}

TEST(UVPairKernelsTest, ThreeQuarterBoxKernelsKeepChannelsApart) {
  // Two rows of four pairs: U = 0, 40, 80, 120 / 40, 80, 120, 160; V = 200 everywhere.
  const uint8_t rows[16] = {0, 200, 40, 200, 80, 200, 120, 200, 40, 200, 80, 200, 120, 200, 160, 200};
  uint8_t out[6] = {};
  // The stride of 8 bytes is one row of four pairs, and 6 output bytes are the three pairs they
  // shrink to.
  uv_pairs::ScaleRowDown34_0_Box_C_UV(rows, 8, out, 6);
  // Row values: a0 = (3*s0 + s1 + 2) >> 2, a1 = (s1 + s2 + 1) >> 1, a2 = (s2 + 3*s3 + 2) >> 2.
  // Row 0: 10, 60, 110; row 1: 50, 100, 150; output (3a + b + 2) >> 2.
  EXPECT_EQ(20, out[0]);
  // From 60 and 100: (3 * 60 + 100 + 2) >> 2 = 70.
  EXPECT_EQ(70, out[2]);
  EXPECT_EQ(120, out[4]);
  // The second channel is 200 throughout, so any leak from the first would change it.
  for (int i = 1; i < 6; i += 2) EXPECT_EQ(200, out[i]);
  uv_pairs::ScaleRowDown34_1_Box_C_UV(rows, 8, out, 6);
  // Equal weights now: (10 + 50 + 1) >> 1 = 30.
  EXPECT_EQ(30, out[0]);
  EXPECT_EQ(80, out[2]);
  EXPECT_EQ(130, out[4]);
  uv_pairs::ScaleRowDown34_C_UV(rows, out, 6);
  // Pairs 0, 1 and 3 are kept as they are, and the one holding 80 is dropped.
  EXPECT_EQ((std::vector<uint8_t>{0, 200, 40, 200, 120, 200}), std::vector<uint8_t>(out, out + 6));
  uv_pairs::ScaleRowDown2Linear_C_UV(rows, out, 4);
  // Neighbours are averaged within the first row: (0 + 40 + 1) >> 1 = 20 and (80 + 120 + 1) >> 1 =
  // 100.
  EXPECT_EQ((std::vector<uint8_t>{20, 200, 100, 200}), std::vector<uint8_t>(out, out + 4));
}

}  // namespace
}  // namespace libyuv
