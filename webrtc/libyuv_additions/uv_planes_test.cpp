/*
 * Runs the chroma byte-swap kernels, the plane-level swaps and the split and merge routines on
 * small synthetic planes and compares bytes. Inputs are mostly counting sequences, so a wrong byte
 * reveals which position it came from. The swap tests go from the kernels up to rows with strides.
 * The split and merge tests cover rounding of odd sizes, byte order, bottom-up output and
 * contiguous planes. The tests share no state beyond the Iota helper.
 */
#include "webrtc/libyuv_additions/uv_planes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <vector>

namespace libyuv {
namespace {

// Counts up from `first` in uint8_t, so the values wrap to 0 after 255 and longer vectors repeat.
std::vector<uint8_t> Iota(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Length 30 goes through seven 32-bit words (28 bytes) and then the leftover pair; length 2 skips
// the word loop altogether.
TEST(SwapUVTest, ExchangesEveryPairForEachKernel) {
  // 8 bytes: 64-bit kernel; 6 and 2: 32-bit kernel plus one pair; 12: 32-bit only.
  for (int length : {2, 6, 8, 12, 16, 30}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> row = Iota(length);
    ASSERT_EQ(0, SwapUV(row.data(), length, length, 1));
    // Byte i started with the value i, so after the exchange each even position holds its own
    // index plus one.
    for (int i = 0; i < length; i += 2) {
      EXPECT_EQ(i + 1, row[i]);
      EXPECT_EQ(i, row[i + 1]);
    }
  }
}

// Each kernel on its own, in place and out of place, with one guard byte
// after the row: every pair exchanged, nothing past the row touched.
TEST(SwapUVTest, KernelsExchangeEveryPairOfTheirRow) {
  // Q8 only gets multiples of 8, since it steps in whole 8-byte words and would leave a remainder
  // unswapped. Q4 also gets 8, which SwapUV would not route to it.
  struct Kernel {
    const char* name;
    void (*in_place)(uint8_t*, int);
    void (*out_of_place)(const uint8_t*, uint8_t*, int);
    std::vector<int> lengths;
  } kernels[] = {
      {"Q8", SwapUV_Q8_C, SwapUV2_Q8_C, {8, 16, 40}},
      {"Q4", SwapUV_Q4_C, SwapUV2_Q4_C, {2, 4, 6, 8, 10, 12, 30}},
  };
  for (const Kernel& k : kernels) {
    for (int length : k.lengths) {
      SCOPED_TRACE(testing::Message() << k.name << " " << length);
      std::vector<uint8_t> expected = Iota(length);
      for (int i = 0; i < length; i += 2) std::swap(expected[i], expected[i + 1]);
      // The guard value 0xA5 (165) cannot be mistaken for row data, whose values stay below 40.
      expected.push_back(0xA5);

      std::vector<uint8_t> row = Iota(length);
      row.push_back(0xA5);
      k.in_place(row.data(), length);
      EXPECT_EQ(expected, row);

      // The source is one byte longer than the row, and that byte holds the value `length`, not
      // 0xA5. A kernel copying too far would therefore change the guard in dst.
      const std::vector<uint8_t> src = Iota(length + 1);
      std::vector<uint8_t> dst(length + 1, 0xA5);
      k.out_of_place(src.data(), dst.data(), length);
      EXPECT_EQ(expected, dst);
    }
  }
}

// Rows start at bytes 0, 10 and 20; the kernel covers 8 bytes of each, so offsets 8 and 9 are
// padding and must keep their counting values, such as 28 and 29 in the last row.
TEST(SwapUVTest, WalksRowsByStrideAndLeavesRowPaddingAlone) {
  std::vector<uint8_t> plane = Iota(3 * 10);
  ASSERT_EQ(0, SwapUV(plane.data(), 10, 8, 3));
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(r * 10 + 1, plane[r * 10]);
    EXPECT_EQ(r * 10 + 8, plane[r * 10 + 8]) << "padding touched";
    EXPECT_EQ(r * 10 + 9, plane[r * 10 + 9]) << "padding touched";
  }
}

TEST(SwapUVTest, OutOfPlaceLeavesSourceIntact) {
  const std::vector<uint8_t> src = Iota(8);
  std::vector<uint8_t> dst(8, 0xEE);
  ASSERT_EQ(0, SwapUV2(src.data(), 8, dst.data(), 8, 8, 1));
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 3, 2, 5, 4, 7, 6}), dst);
  EXPECT_EQ(Iota(8), src);
}

// Each call breaks one argument and keeps the others valid, so a -1 can be traced to a single
// check.
TEST(SwapUVTest, RejectsBadArguments) {
  uint8_t b[8] = {};
  EXPECT_EQ(-1, SwapUV(nullptr, 8, 8, 1));
  EXPECT_EQ(-1, SwapUV(b, 8, 0, 1));
  EXPECT_EQ(-1, SwapUV(b, 8, 8, 0));
  EXPECT_EQ(-1, SwapUV2(b, 8, nullptr, 8, 8, 1));
  EXPECT_EQ(-1, SwapUV2(nullptr, 8, b, 8, 8, 1));
  EXPECT_EQ(-1, SwapUV2(b, 8, b, 8, 8, 0));
}

// A 4x2 picture has one chroma row of two pairs. Read as NV21, the same bytes give 20 to U and 10
// to V, because the first byte of a pair then belongs to V.
TEST(ChromaSplitTest, SplitsPairsInOrderForNV12AndSwappedForNV21) {
  const uint8_t uv[4] = {10, 20, 11, 21};  // U0 V0 U1 V1, width 4, height 2
  uint8_t u[2] = {}, v[2] = {};
  ASSERT_EQ(0, NV12ToI420Chroma(uv, 4, u, 2, v, 2, 4, 2));
  EXPECT_EQ(10, u[0]);
  EXPECT_EQ(11, u[1]);
  EXPECT_EQ(20, v[0]);
  EXPECT_EQ(21, v[1]);
  ASSERT_EQ(0, NV21ToI420Chroma(uv, 4, u, 2, v, 2, 4, 2));
  EXPECT_EQ(20, u[0]);
  EXPECT_EQ(10, v[0]);
}

TEST(ChromaSplitTest, OddSizesRoundUpAndStridesAreHonoured) {
  // 5x5 picture: 3 pairs per row, 3 rows; strides wider than the data.
  std::vector<uint8_t> uv(3 * 8);
  // U samples run from 0 to 22 and V samples from 100 to 122, so a swapped plane, row or pair
  // gives a different number.
  for (int r = 0; r < 3; ++r)
    for (int p = 0; p < 3; ++p) {
      uv[r * 8 + 2 * p] = static_cast<uint8_t>(r * 10 + p);
      uv[r * 8 + 2 * p + 1] = static_cast<uint8_t>(100 + r * 10 + p);
    }
  std::vector<uint8_t> u(3 * 4, 0xEE), v(3 * 4, 0xEE);
  ASSERT_EQ(0, X420ToI420Chroma(uv.data(), 8, u.data(), 4, v.data(), 4, 5, 5));
  for (int r = 0; r < 3; ++r) {
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(r * 10 + p, u[r * 4 + p]);
      EXPECT_EQ(100 + r * 10 + p, v[r * 4 + p]);
    }
    // Only three of the four bytes in a destination row are samples; the fourth must keep its
    // fill.
    EXPECT_EQ(0xEE, u[r * 4 + 3]);
  }
  // Merging the split planes must give back the original pairs. Just 6 of the 8 bytes per row are
  // compared, the last two being stride padding.
  std::vector<uint8_t> back(3 * 8, 0xEE);
  ASSERT_EQ(0, I420ToNV12Chroma(u.data(), 4, v.data(), 4, back.data(), 8, 5, 5));
  for (int r = 0; r < 3; ++r)
    for (int b = 0; b < 6; ++b) EXPECT_EQ(uv[r * 8 + b], back[r * 8 + b]);
}

// With height -4 the first source row (U 1 2, V 5 6) lands in the last destination row as 1 5 2 6.
// The positive-height call then keeps the row order and puts V first.
TEST(ChromaMergeTest, NegativeHeightWritesBottomUpAndNV21PutsVFirst) {
  const uint8_t u[4] = {1, 2, 3, 4};  // width 4, height -4: two rows of two
  const uint8_t v[4] = {5, 6, 7, 8};
  uint8_t uv[8] = {};
  ASSERT_EQ(0, I420ToNV12Chroma(u, 2, v, 2, uv, 4, 4, -4));
  EXPECT_EQ((std::vector<uint8_t>{3, 7, 4, 8, 1, 5, 2, 6}), std::vector<uint8_t>(uv, uv + 8));
  ASSERT_EQ(0, I420ToNV21Chroma(u, 2, v, 2, uv, 4, 4, 4));
  EXPECT_EQ((std::vector<uint8_t>{5, 1, 6, 2, 7, 3, 8, 4}), std::vector<uint8_t>(uv, uv + 8));
}

TEST(ChromaSplitTest, LongContiguousRowsMatchRowByRow) {
  // Contiguous planes are coalesced into one row; the result must not change.
  const int w = 64, h = 8;
  // 64x8 gives 4 rows of 32 pairs, 256 bytes in all. Each stride equals its row width, so the
  // planes have no gaps and sample i can be checked against pair i directly.
  std::vector<uint8_t> uv = Iota(w * h / 2, 3);
  std::vector<uint8_t> u(w * h / 4), v(w * h / 4);
  ASSERT_EQ(0, X420ToI420Chroma(uv.data(), w, u.data(), w / 2, v.data(), w / 2, w, h));
  for (size_t i = 0; i < u.size(); ++i) {
    EXPECT_EQ(uv[2 * i], u[i]);
    EXPECT_EQ(uv[2 * i + 1], v[i]);
  }
}

// Zero width, zero height and null planes are refused before the splitter or merger is called.
TEST(ChromaSplitTest, RejectsBadArguments) {
  uint8_t b[8] = {};
  EXPECT_EQ(-1, X420ToI420Chroma(b, 4, b, 2, b, 2, 0, 2));
  EXPECT_EQ(-1, X420ToI420Chroma(b, 4, b, 2, b, 2, 4, 0));
  EXPECT_EQ(-1, X420ToI420Chroma(nullptr, 4, b, 2, b, 2, 4, 2));
  EXPECT_EQ(-1, I420ToNV12Chroma(b, 2, nullptr, 2, b, 4, 4, 2));
  EXPECT_EQ(-1, I420ToNV12Chroma(b, 2, b, 2, b, 4, 4, 0));
}

}  // namespace
}  // namespace libyuv
