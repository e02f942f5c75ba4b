/*
 * Checks the centred crop and pad routines on synthetic pictures. Sources carry a
 * position-dependent pattern and destinations start out with a flat fill, so a test can tell moved
 * picture bytes from margins that must stay untouched. Expected offsets are written out as numbers
 * instead of being computed by the code under test. Guard bytes and exactly sized buffers cover
 * the ends of the planes.
 */
#include "webrtc/libyuv_additions/crop_pad.h"

#include <gtest/gtest.h>

#include <vector>

namespace libyuv {
namespace {

// A plane filled with a pattern that tells every (row, column) apart.
struct TestPlane {
  // The stride may exceed the width; storage covers stride * height bytes, padding included.
  TestPlane(int w, int h, int s, uint8_t fill) : width(w), height(h), stride(s), bytes(s * h, fill) {}
  // One column changes the value by 3 and one row by 7, so a small offset error shows up. Values
  // wrap at 256, and the salt sets the planes apart.
  static uint8_t Pattern(int r, int c, int salt) { return static_cast<uint8_t>(r * 7 + c * 3 + salt); }
  // Fills the whole stride, so padding holds pattern bytes too and not the fill.
  void FillPattern(int salt) {
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < stride; ++c) bytes[r * stride + c] = Pattern(r, c, salt);
  }
  uint8_t at(int r, int c) const { return bytes[r * stride + c]; }
  uint8_t* data() { return bytes.data(); }
  int width, height, stride;
  std::vector<uint8_t> bytes;
};

// Three planes with the chroma sizes rounded up: 101x77 luma gets 51x39 chroma. Without a pattern
// the picture is black, luma 0 and chroma 128, which is the fill the pad routines expect from
// their caller.
struct I420Picture {
  I420Picture(int w, int h, int sy, int sc, bool pattern)
      : y(w, h, sy, 0), u((w + 1) / 2, (h + 1) / 2, sc, 128), v((w + 1) / 2, (h + 1) / 2, sc, 128) {
    if (pattern) {
      y.FillPattern(0);
      u.FillPattern(50);
      v.FillPattern(100);
    }
  }
  I420Picture(int w, int h, bool pattern) : I420Picture(w, h, w, (w + 1) / 2, pattern) {}
  TestPlane y, u, v;
};

// The picture size passed on is that of the y plane, so a test can alter y.height to send a bad
// size with valid buffers.
int Crop(I420Picture& s, I420Picture& d) {
  return I420Crop(s.y.data(), s.y.stride, s.u.data(), s.u.stride, s.v.data(), s.v.stride, s.y.width, s.y.height,
                  d.y.data(), d.y.stride, d.u.data(), d.u.stride, d.v.data(), d.v.stride, d.y.width, d.y.height);
}
int Pad(I420Picture& s, I420Picture& d) {
  return I420Pad(s.y.data(), s.y.stride, s.u.data(), s.u.stride, s.v.data(), s.v.stride, s.y.width, s.y.height,
                 d.y.data(), d.y.stride, d.u.data(), d.u.stride, d.v.data(), d.v.stride, d.y.width, d.y.height);
}

// The x and y of each case are the expected luma offsets. For 101x77 to 50x40, (101 - 50) >> 1 =
// 25 rounds down to 24 and (77 - 40) >> 1 = 18 stays, so chroma starts at column 12, row 9.
TEST(I420CropTest, CutsCentredWindowAtEvenOffsets) {
  struct Case {
    int sw, sh, dw, dh, x, y;
  } cases[] = {
      {1366, 768, 1364, 768, 0, 0},    // X = 1 rounds down to 0
      {1366, 768, 1024, 768, 170, 0},  // X = 171 rounds down to 170, chroma from column 85
      {1920, 1200, 1920, 1080, 0, 60},
      {1920, 1080, 1440, 1080, 240, 0},
      {101, 77, 50, 40, 24, 18},       // odd source
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    I420Picture src(c.sw, c.sh, true);
    I420Picture dst(c.dw, c.dh, false);
    ASSERT_EQ(0, Crop(src, dst));
    // Luma is sampled to save time; the smaller chroma planes are compared in full.
    for (int r = 0; r < c.dh; r += 7)
      for (int col = 0; col < c.dw; col += 5) ASSERT_EQ(src.y.at(r + c.y, col + c.x), dst.y.at(r, col));
    for (int r = 0; r < (c.dh + 1) / 2; ++r)
      for (int col = 0; col < (c.dw + 1) / 2; ++col) {
        ASSERT_EQ(src.u.at(r + c.y / 2, col + c.x / 2), dst.u.at(r, col));
        ASSERT_EQ(src.v.at(r + c.y / 2, col + c.x / 2), dst.v.at(r, col));
      }
  }
}

TEST(I420CropTest, RejectsBadArguments) {
  I420Picture src(64, 48, true);
  // Built one row high so that its planes own real memory, then set to zero height: the height is
  // then the only reason for the -1.
  I420Picture zero_h(64, 1, false);
  zero_h.y.height = 0;
  EXPECT_EQ(-1, Crop(src, zero_h));
  I420Picture larger(66, 48, false);  // window outside the source
  EXPECT_EQ(-1, Crop(src, larger));
  I420Picture dst(32, 32, false);
  // A null U source, then a zero source width; the other arguments are valid.
  EXPECT_EQ(-1, I420Crop(src.y.data(), 64, nullptr, 32, src.v.data(), 32, 64, 48, dst.y.data(), 32,
                         dst.u.data(), 16, dst.v.data(), 16, 32, 32));
  EXPECT_EQ(-1, I420Crop(src.y.data(), 64, src.u.data(), 32, src.v.data(), 32, 0, 48, dst.y.data(), 32,
                         dst.u.data(), 16, dst.v.data(), 16, 32, 32));
}

// The offset (1366 - 1024) / 2 = 171 rounds down to 170, which is the first byte of chroma pair
// 85. An odd start would swap the two chroma components in every pair.
TEST(NV21CropTest, ChromaStartsAtEvenByteAndKeepsPairs) {
  TestPlane y(1366, 768, 1366, 0), uv(1366, 384, 1366, 0);
  y.FillPattern(0);
  uv.FillPattern(9);
  TestPlane dy(1024, 768, 1024, 0), duv(1024, 384, 1024, 0);
  ASSERT_EQ(0, NV21Crop(y.data(), 1366, uv.data(), 1366, 1366, 768, dy.data(), 1024, duv.data(), 1024, 1024, 768));
  EXPECT_EQ(y.at(0, 170), dy.at(0, 0));
  for (int r = 0; r < 384; r += 17)
    for (int b = 0; b < 1024; ++b) ASSERT_EQ(uv.at(r, 170 + b), duv.at(r, b));
}

TEST(NV21CropTest, OddWidthStaysInsideTheRows) {
  // 1365 wide with stride 1365: the last pair has one byte only.
  TestPlane y(1365, 8, 1365, 0), uv(1365, 4, 1365, 0);
  uv.FillPattern(3);
  TestPlane dy(1365, 6, 1365, 0), duv(1365, 3, 1365, 0);
  duv.bytes.push_back(0xA5);  // guard byte right after the plane
  // Whole pairs would take 2 * 683 = 1366 bytes a row, which the strides cut to 1365. One byte
  // more in the last row would overwrite the guard.
  ASSERT_EQ(0, NV21Crop(y.data(), 1365, uv.data(), 1365, 1365, 8, dy.data(), 1365, duv.data(), 1365, 1365, 6));
  EXPECT_EQ(0xA5, duv.bytes.back());
  EXPECT_EQ(uv.at(0, 1364), duv.at(0, 1364));  // window starts at row 0 (offset 1 rounds to 0)
}

TEST(I420PadTest, LetterboxLeavesBlackBandsAboveAndBelow) {
  I420Picture src(1920, 1080, true);
  I420Picture dst(1920, 1440, false);  // black: Y 0, U/V 128
  // The widths match, so only rows move: (1440 - 1080) / 2 = 180 for luma and (720 - 540) / 2 = 90
  // for chroma.
  ASSERT_EQ(0, Pad(src, dst));
  for (int r = 0; r < 1440; ++r) {
    const bool picture = r >= 180 && r < 1260;
    // First, inner and last column, so a sideways shift is caught as well.
    for (int c : {0, 777, 1919}) {
      ASSERT_EQ(picture ? src.y.at(r - 180, c) : 0, dst.y.at(r, c)) << r;
    }
  }
  for (int r = 0; r < 720; ++r) {
    const bool picture = r >= 90 && r < 630;
    for (int c : {0, 400, 959}) {
      ASSERT_EQ(picture ? src.u.at(r - 90, c) : 128, dst.u.at(r, c)) << r;
      ASSERT_EQ(picture ? src.v.at(r - 90, c) : 128, dst.v.at(r, c)) << r;
    }
  }
}

TEST(I420PadTest, PillarboxLeavesBlackBandsLeftAndRight) {
  I420Picture src(1920, 1080, true);
  I420Picture dst(2560, 1080, false);
  // The left margin is (2560 - 1920) / 2 = 320 for luma, so the picture spans columns 320 to 2239.
  // Chroma gets (1280 - 960) / 2 = 160 and spans 160 to 1119. The checks sit on both sides of each
  // edge.
  ASSERT_EQ(0, Pad(src, dst));
  for (int r : {0, 539, 1079}) {
    EXPECT_EQ(0, dst.y.at(r, 319));
    EXPECT_EQ(src.y.at(r, 0), dst.y.at(r, 320));
    EXPECT_EQ(src.y.at(r, 1919), dst.y.at(r, 2239));
    EXPECT_EQ(0, dst.y.at(r, 2240));
  }
  for (int r : {0, 539}) {
    EXPECT_EQ(128, dst.u.at(r, 159));
    EXPECT_EQ(src.u.at(r, 0), dst.u.at(r, 160));
    EXPECT_EQ(src.v.at(r, 959), dst.v.at(r, 1119));
    EXPECT_EQ(128, dst.v.at(r, 1120));
  }
}

TEST(I420PadTest, EqualAspectCopiesPictureWithZeroMargins) {
  // A 1366x768 source padded toward 16:9 rounds to its own size: the padded
  // frame must still hold the picture.
  I420Picture src(1366, 768, true);
  I420Picture dst(1366, 768, false);
  ASSERT_EQ(0, Pad(src, dst));
  // Strides equal the widths here, so comparing whole buffers compares picture bytes only.
  EXPECT_EQ(src.y.bytes, dst.y.bytes);
  EXPECT_EQ(src.u.bytes, dst.u.bytes);
  EXPECT_EQ(src.v.bytes, dst.v.bytes);
}

TEST(I420PadTest, NeverWritesPastTheDestinationWhenSourceRowsAreLonger) {
  // Source stride wider than the destination row: only what fits is copied.
  I420Picture src(100, 50, 128, 64, true);
  I420Picture dst(100, 80, false);
  dst.y.bytes.push_back(0xA5);  // guard byte right after the plane
  ASSERT_EQ(0, Pad(src, dst));
  EXPECT_EQ(0xA5, dst.y.bytes.back());
  // The top margin is (80 - 50) / 2 = 15, so the last picture byte of source row 0 lands in the
  // last column of row 15.
  EXPECT_EQ(src.y.at(0, 99), dst.y.at(15, 99));
}

// Every destination byte: the source picture byte placed there, or the
// caller's fill.
void ExpectPlaced(const std::vector<uint8_t>& dst, int dst_stride, int dst_rows, const std::vector<uint8_t>& src,
                  int src_stride, int bytes, int rows, int top, int left, uint8_t fill) {
  for (int r = 0; r < dst_rows; ++r) {
    // Runs over the full stride, so the margins are checked along with the picture.
    for (int c = 0; c < dst_stride; ++c) {
      const bool inside = r >= top && r < top + rows && c >= left && c < left + bytes;
      const uint8_t want = inside ? src[static_cast<size_t>((r - top) * src_stride + c - left)] : fill;
      // A fatal assertion returns from this helper only; the calling test goes on with its next
      // check.
      ASSERT_EQ(want, dst[static_cast<size_t>(r * dst_stride + c)]) << "row " << r << " byte " << c;
    }
  }
}

// A source stride wider than the picture: the picture is centred by the two
// widths and only its own bytes are copied, never the stride's padding.
// Source planes end right after the last row's picture bytes, in blocks
// exactly that large (the sanitizer tree sees any read past them).
TEST(PadTest, WiderSourceStrideIsCentredByTheWidth) {
  auto plane = [](int rows, int row_stride, int picture) {
    // The last row has no padding: 16 rows of 16 bytes at stride 32 take 32 * 15 + 16 = 496 bytes,
    // not 512.
    std::vector<uint8_t> p(static_cast<size_t>(row_stride * (rows - 1) + picture));
    // Values run from 1 to 250 and are never 0, so a stray source byte in a luma margin differs
    // from the fill.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(1 + i % 250);
    return p;
  };
  // The top and left values are luma margins. In the pillarbox case the source stride equals the
  // destination width, so centring by stride would give 0 in place of (32 - 16) / 2 = 8.
  const struct {
    const char* name;
    int w, h, stride, dw, dh, top, left;
  } cases[] = {
      {"pillarbox", 16, 16, 32, 32, 16, 0, 8},
      {"letterbox", 16, 8, 32, 16, 16, 4, 0},
      {"same aspect", 16, 8, 24, 16, 8, 0, 0},
  };
  for (const auto& c : cases) {
    {
      SCOPED_TRACE(testing::Message() << c.name << " I420");
      // All sizes and strides in the table are even, so plain halving is exact.
      const int cw = c.w / 2, ch = c.h / 2, cs = c.stride / 2, dcw = c.dw / 2, dch = c.dh / 2;
      std::vector<uint8_t> y = plane(c.h, c.stride, c.w), u = plane(ch, cs, cw), v = u;
      std::vector<uint8_t> dy(c.dw * c.dh, 0), du(dcw * dch, 128), dv(du);
      ASSERT_EQ(0, I420Pad(y.data(), c.stride, u.data(), cs, v.data(), cs, c.w, c.h, dy.data(), c.dw, du.data(), dcw,
                           dv.data(), dcw, c.dw, c.dh));
      ExpectPlaced(dy, c.dw, c.dh, y, c.stride, c.w, c.h, c.top, c.left, 0);
      ExpectPlaced(du, dcw, dch, u, cs, cw, ch, c.top / 2, c.left / 2, 128);
      ExpectPlaced(dv, dcw, dch, v, cs, cw, ch, c.top / 2, c.left / 2, 128);
      std::vector<uint8_t> py(c.dw * c.dh, 0);
      // PadPlane alone must give the same luma plane as the full I420 call.
      PadPlane(y.data(), c.stride, c.w, c.h, py.data(), c.dw, c.dw, c.dh);
      EXPECT_EQ(dy, py);
    }
    {
      SCOPED_TRACE(testing::Message() << c.name << " NV21");
      std::vector<uint8_t> y = plane(c.h, c.stride, c.w), vu = plane(c.h / 2, c.stride, c.w);
      std::vector<uint8_t> dy(c.dw * c.dh, 0), dvu(c.dw * c.dh / 2, 128);
      ASSERT_EQ(0, NV21Pad(y.data(), c.stride, vu.data(), c.stride, c.w, c.h, dy.data(), c.dw, dvu.data(), c.dw,
                           c.dw, c.dh));
      ExpectPlaced(dy, c.dw, c.dh, y, c.stride, c.w, c.h, c.top, c.left, 0);
      // Interleaved chroma has half the rows but as many bytes per row as luma, so the top margin
      // is halved and the left one is not.
      ExpectPlaced(dvu, c.dw, c.dh / 2, vu, c.stride, c.w, c.h / 2, c.top / 2, c.left, 128);
    }
  }
}

// Each call spoils one argument: a zero source height, a null V destination, then a zero
// destination width.
TEST(I420PadTest, RejectsBadArguments) {
  I420Picture src(64, 48, true);
  I420Picture dst(64, 64, false);
  EXPECT_EQ(-1, I420Pad(src.y.data(), 64, src.u.data(), 32, src.v.data(), 32, 64, 0, dst.y.data(), 64,
                        dst.u.data(), 32, dst.v.data(), 32, 64, 64));
  EXPECT_EQ(-1, I420Pad(src.y.data(), 64, src.u.data(), 32, src.v.data(), 32, 64, 48, dst.y.data(), 64,
                        dst.u.data(), 32, nullptr, 32, 64, 64));
  EXPECT_EQ(-1, I420Pad(src.y.data(), 64, src.u.data(), 32, src.v.data(), 32, 64, 48, dst.y.data(), 64,
                        dst.u.data(), 32, dst.v.data(), 32, 0, 64));
}

// In the pillarbox case the luma margin is (1777 - 1000) / 2 = 388. Chroma is centred in 2 * 889 =
// 1778 bytes, which gives 389 and is rounded down to 388 so that pairs stay whole.
TEST(NV21PadTest, PlacesLumaAndWholeChromaPairs) {
  struct Case {
    int sw, sh, dw, dh, top, left_y, left_uv;
  } cases[] = {
      {1920, 1080, 1920, 1440, 180, 0, 0},  // letterbox
      {1000, 1000, 1777, 1000, 0, 388, 388},  // pillarbox, chroma margin rounded even
      {64, 48, 64, 48, 0, 0, 0},  // same size: copied in place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    TestPlane y(c.sw, c.sh, c.sw, 0), uv(c.sw, (c.sh + 1) / 2, c.sw, 0);
    y.FillPattern(1);
    uv.FillPattern(2);
    TestPlane dy(c.dw, c.dh, c.dw, 0), duv(c.dw, (c.dh + 1) / 2, c.dw, 128);
    ASSERT_EQ(0, NV21Pad(y.data(), c.sw, uv.data(), c.sw, c.sw, c.sh, dy.data(), c.dw, duv.data(), c.dw, c.dw,
                         c.dh));
    EXPECT_EQ(y.at(0, 0), dy.at(c.top, c.left_y));
    // With the first byte above, the last one pins both ends of the placed luma.
    EXPECT_EQ(y.at(c.sh - 1, c.sw - 1), dy.at(c.top + c.sh - 1, c.left_y + c.sw - 1));
    // Both bytes of the first pair are checked, so a shift by half a pair is caught.
    EXPECT_EQ(uv.at(0, 0), duv.at(c.top / 2, c.left_uv));
    EXPECT_EQ(uv.at(0, 1), duv.at(c.top / 2, c.left_uv + 1));
    // The byte just before the picture must keep the fill; without a margin there is no such byte.
    if (c.left_uv > 0) {
      EXPECT_EQ(128, duv.at(0, c.left_uv - 1));
    }
    if (c.top > 0) {
      EXPECT_EQ(128, duv.at(c.top / 2 - 1, 0));
    }
  }
}

}  // namespace
}  // namespace libyuv
