#include "webrtc/modules/video_processing/scaler.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "libyuv/scale.h"
#include "webrtc/common_video/nv_video_data_format.h"
#include "webrtc/modules/video_processing/test_frames.h"

namespace webrtc {
namespace {

using test::At;
using test::MakeI420;

TEST(ScalerTest, SetRejectsBadArgumentsAndLeavesScalerUnset) {
  struct Case {
    const char* name;
    int sw, sh, dw, dh;
    VideoType src, dst;
  } cases[] = {
      {"types differ", 64, 64, 32, 32, kI420, kYV12},
      {"zero source width", 0, 64, 32, 32, kI420, kI420},
      {"zero destination height", 64, 64, 32, 0, kI420, kI420},
      {"unsupported type", 64, 64, 32, 32, kARGB, kARGB},
  };
  I420VideoFrame src;
  MakeI420(src, 64, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scaler scaler;
    ASSERT_EQ(0, scaler.Set(64, 64, 32, 32, kI420, kI420, kScaleBilinear));
    EXPECT_EQ(-1, scaler.Set(c.sw, c.sh, c.dw, c.dh, c.src, c.dst, kScaleBilinear));
    I420VideoFrame dst;
    EXPECT_EQ(-2, scaler.Scale(src, &dst)) << "a failed Set must leave the scaler unset";
  }
  EXPECT_TRUE(Scaler::SupportedVideoType(kNV12, kNV12));
  EXPECT_FALSE(Scaler::SupportedVideoType(kI420, kYV12));
}

TEST(ScalerTest, ScaleOfEmptySourceFailsEvenWhenUnset) {
  Scaler scaler;
  I420VideoFrame empty, dst;
  EXPECT_EQ(-1, scaler.Scale(empty, &dst));
}

TEST(ScalerTest, ScaleRejectsSourceOfAnotherSizeThanSet) {
  Scaler scaler;
  ASSERT_EQ(0, scaler.Set(1920, 1080, 1280, 720, kI420, kI420, kScaleBilinear));
  I420VideoFrame small, dst;
  MakeI420(small, 640, 360);
  EXPECT_EQ(-1, scaler.Scale(small, &dst));
}

// Our scaler must give exactly what libyuv's I420Scale gives with the same
// filter, and stay close to libyuv's box filter.
TEST(ScalerTest, ScaleMatchesLibyuvByPsnr) {
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{2880, 1800, 1920, 1080}, {1920, 1080, 1280, 720}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    I420VideoFrame src, ours, reference, box;
    MakeI420(src, c.sw, c.sh, 7);
    Scaler scaler;
    ASSERT_EQ(0, scaler.Set(c.sw, c.sh, c.dw, c.dh, kI420, kI420, kScaleBilinear));
    ASSERT_EQ(0, scaler.Scale(src, &ours));
    ASSERT_EQ(c.dw, ours.width());
    ASSERT_EQ(c.dh, ours.height());
    ASSERT_EQ(c.dw, ours.stride(kYPlane));
    ASSERT_EQ((c.dw + 1) / 2, ours.stride(kUPlane));
    for (auto* f : {&reference, &box}) {
      f->CreateEmptyFrame(c.dw, c.dh, c.dw, (c.dw + 1) / 2, (c.dw + 1) / 2);
      const auto mode = f == &reference ? libyuv::kFilterBilinear : libyuv::kFilterBox;
      ASSERT_EQ(0, libyuv::I420Scale(src.buffer(kYPlane), src.stride(kYPlane), src.buffer(kUPlane),
                                     src.stride(kUPlane), src.buffer(kVPlane), src.stride(kVPlane), c.sw, c.sh,
                                     f->buffer(kYPlane), f->stride(kYPlane), f->buffer(kUPlane), f->stride(kUPlane),
                                     f->buffer(kVPlane), f->stride(kVPlane), c.dw, c.dh, mode));
    }
    EXPECT_DOUBLE_EQ(48.0, I420PSNR(&reference, &ours));
    EXPECT_GT(I420PSNR(&box, &ours), 40.0);
  }
}

TEST(ScalerTest, CropCutsCentredAspectWindow) {
  struct Case {
    int w, h, aw, ah, cw, ch;
  } cases[] = {
      {1366, 768, 16, 9, 1364, 768},
      {1920, 1200, 16, 9, 1920, 1080},
      {1920, 1080, 4, 3, 1440, 1080},
      {1024, 768, 4, 3, 1024, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.aw << ":" << c.ah);
    I420VideoFrame src, dst;
    MakeI420(src, c.w, c.h, 3);
    Scaler scaler;
    ASSERT_EQ(0, scaler.Crop(src, &dst, c.aw, c.ah));
    EXPECT_EQ(c.cw, dst.width());
    EXPECT_EQ(c.ch, dst.height());
    EXPECT_EQ(c.cw, dst.stride(kYPlane));
    EXPECT_EQ((c.cw + 1) / 2, dst.stride(kUPlane));
    EXPECT_EQ((c.cw + 1) / 2, dst.stride(kVPlane));
    const int x = ((c.w - c.cw) >> 1) & ~1;
    const int y = ((c.h - c.ch) >> 1) & ~1;
    EXPECT_EQ(At(src, kYPlane, x, y), At(dst, kYPlane, 0, 0));
    EXPECT_EQ(At(src, kYPlane, x + c.cw - 1, y + c.ch - 1), At(dst, kYPlane, c.cw - 1, c.ch - 1));
    EXPECT_EQ(At(src, kVPlane, x / 2 + 5, y / 2 + 5), At(dst, kVPlane, 5, 5));
  }
}

TEST(ScalerTest, PadLetterboxesOnBlack) {
  I420VideoFrame src, dst;
  MakeI420(src, 1920, 1080, 5);
  Scaler scaler;
  ASSERT_EQ(0, scaler.Pad(src, &dst, 1920, 1440));
  ASSERT_EQ(1920, dst.width());
  ASSERT_EQ(1440, dst.height());
  for (int y = 0; y < 1440; ++y) {
    const bool picture = y >= 180 && y < 1260;
    for (int x : {0, 960, 1919}) {
      ASSERT_EQ(picture ? At(src, kYPlane, x, y - 180) : 0, At(dst, kYPlane, x, y)) << "row " << y;
    }
  }
  for (int y = 0; y < 720; ++y) {
    const bool picture = y >= 90 && y < 630;
    for (PlaneType p : {kUPlane, kVPlane}) {
      ASSERT_EQ(picture ? At(src, p, 480, y - 90) : 128, At(dst, p, 480, y)) << "chroma row " << y;
    }
  }
}

TEST(ScalerTest, NV21ScaleKeepsPairOrder) {
  NV21VideoFrame src, dst;
  ASSERT_EQ(0, src.CreateEmptyFrame(640, 480, 640, 640));
  uint8_t* y = src.buffer(kYPlane);
  for (int i = 0; i < 640 * 480; ++i) y[i] = static_cast<uint8_t>(i % 251);
  uint8_t* vu = src.buffer(kUPlane);
  for (int i = 0; i < 640 * 240; i += 2) {
    vu[i] = 200;     // V
    vu[i + 1] = 50;  // U
  }
  Scaler scaler;
  EXPECT_EQ(-2, scaler.Scale(src, &dst));
  ASSERT_EQ(0, scaler.Set(640, 480, 320, 240, kNV21, kNV21, kScaleBilinear));
  ASSERT_EQ(0, scaler.Scale(src, &dst));
  ASSERT_EQ(320, dst.width());
  ASSERT_EQ(240, dst.height());
  const uint8_t* out = dst.buffer(kUPlane);
  for (int row = 0; row < 120; ++row)
    for (int b = 0; b < 320; b += 2) {
      ASSERT_EQ(200, out[row * dst.stride(kUPlane) + b]);
      ASSERT_EQ(50, out[row * dst.stride(kUPlane) + b + 1]);
    }
}

TEST(ScalerTest, NVScaleNeedsAnNVSet) {
  Scaler scaler;
  ASSERT_EQ(0, scaler.Set(64, 48, 32, 24, kI420, kI420, kScaleBilinear));
  std::vector<uint8_t> y(64 * 48), uv(64 * 24), dy(32 * 24), duv(32 * 12);
  // The chroma temporaries were not prepared: refuse instead of touching them.
  EXPECT_EQ(-1, scaler.Scale(y.data(), 64, uv.data(), 64, dy.data(), 32, duv.data(), 32));
  ASSERT_EQ(0, scaler.Set(64, 48, 32, 24, kNV12, kNV12, kScaleBilinear));
  EXPECT_EQ(0, scaler.Scale(y.data(), 64, uv.data(), 64, dy.data(), 32, duv.data(), 32));
  // An odd width needs room for its last pair in the chroma stride.
  ASSERT_EQ(0, scaler.Set(64, 48, 31, 24, kNV12, kNV12, kScaleBilinear));
  EXPECT_EQ(-1, scaler.Scale(y.data(), 64, uv.data(), 64, dy.data(), 31, duv.data(), 31));
  EXPECT_EQ(0, scaler.Scale(y.data(), 64, uv.data(), 64, dy.data(), 32, duv.data(), 32));
}

// A device's NV picture of odd size, held exactly as large as it is (so the
// sanitizer tree sees any read past it), goes through copy, scale, crop and
// pad; each pair's bytes stay apart in every result.
TEST(ScalerTest, NVOddSizesStayInsideTheirPlanes) {
  const struct {
    int w, h, dw, dh;
  } cases[] = {{16, 15, 8, 7}, {15, 16, 7, 9}, {1, 1, 3, 3}, {16, 15, 32, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.dw << "x" << c.dh);
    const int row_uv = NvChromaRowBytes(c.w);
    std::vector<uint8_t> device(static_cast<size_t>(c.w * c.h + row_uv * NvChromaRows(c.h)));
    const size_t luma = static_cast<size_t>(c.w * c.h);
    for (size_t i = 0; i < device.size(); ++i) device[i] = i < luma ? 100 : ((i - luma) % 2 != 0 ? 60 : 190);
    NvVideoDataFormat format(device.data(), static_cast<int>(device.size()), c.w, c.h);
    ASSERT_EQ(static_cast<int>(device.size()) - c.w * c.h, format.PlaneSize(kUPlane));
    NV21VideoFrame wrapped, src;
    ASSERT_EQ(0, wrapped.WrapFrame(format.PlaneSize(kYPlane), format.Buffer(kYPlane), format.PlaneSize(kUPlane),
                                   format.Buffer(kUPlane), c.w, c.h, format.StrideSize(kYPlane),
                                   format.StrideSize(kUPlane)));
    ASSERT_EQ(0, src.CopyFrame(wrapped));

    Scaler scaler;
    NV21VideoFrame scaled, cropped, padded;
    ASSERT_EQ(0, scaler.Set(c.w, c.h, c.dw, c.dh, kNV21, kNV21, kScaleBilinear));
    ASSERT_EQ(0, scaler.Scale(src, &scaled));
    ASSERT_EQ(c.w > 1 ? 0 : -1, scaler.Crop(src, &cropped, 1, 1));  // a 1x1 crop rounds to nothing
    // Padding never shrinks: a destination smaller than the source is refused.
    const bool fits = c.dw >= c.w && c.dh >= c.h;
    ASSERT_EQ(fits ? 0 : -1, scaler.Pad(src, &padded, c.dw, c.dh));
    for (const NV21VideoFrame* out : {&scaled, &cropped}) {
      if (out->IsZeroSize()) continue;
      const uint8_t* vu = out->buffer(kUPlane);
      for (int row = 0; row < NvChromaRows(out->height()); ++row) {
        for (int b = 0; b < NvChromaRowBytes(out->width()); b += 2) {
          ASSERT_EQ(190, vu[row * out->stride(kUPlane) + b]) << "row " << row << " byte " << b;
          ASSERT_EQ(60, vu[row * out->stride(kUPlane) + b + 1]) << "row " << row << " byte " << b;
        }
      }
    }
    // A plane described the old way, chroma as half the Y bytes, ends short
    // of the last chroma row: the scaler refuses it instead of reading on.
    if (c.h % 2 != 0) {
      NV21VideoFrame short_chroma;
      ASSERT_EQ(0, short_chroma.WrapFrame(c.w * c.h, device.data(), c.w * c.h / 2, device.data() + c.w * c.h, c.w,
                                          c.h, c.w, row_uv));
      EXPECT_EQ(-1, scaler.Scale(short_chroma, &scaled));
      EXPECT_EQ(-1, scaler.Crop(short_chroma, &cropped, 1, 1));
      EXPECT_EQ(-1, scaler.Pad(short_chroma, &padded, c.dw, c.dh));
    }
  }
}

// An I420 picture whose planes end right after the last row's picture bytes,
// as CreateFrame and WrapFrame accept it, held in blocks exactly that large
// (so the sanitizer tree sees any read past them), with strides wider than
// the rows: scale, crop and pad read only what the planes hold. A pad
// centres the picture by the widths and copies only the picture's bytes of
// each row, never the stride's padding behind them.
TEST(ScalerTest, I420PlanesEndingAtTheLastRowsPictureStayInside) {
  const int w = 16, h = 16, stride_y = 32, stride_c = 16, cw = 8, ch = 8;
  std::vector<uint8_t> y(stride_y * (h - 1) + w), u(stride_c * (ch - 1) + cw), v(u.size());
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(10 + i % 200);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(20 + i % 100), v[i] = static_cast<uint8_t>(30 + i % 100);
  I420VideoFrame src;
  ASSERT_EQ(0, src.WrapFrame(static_cast<int>(y.size()), y.data(), static_cast<int>(u.size()), u.data(),
                             static_cast<int>(v.size()), v.data(), w, h, stride_y, stride_c, stride_c));
  const struct {
    const char* name;
    int dw, dh, top, left_y, left_c;
  } pads[] = {
      {"pillarbox", 32, 16, 0, 8, 4},  // margins (32 - 16) / 2 and (16 - 8) / 2
      {"letterbox", 16, 32, 8, 0, 0},
      {"same size", 16, 16, 0, 0, 0},
  };
  Scaler scaler;
  for (const auto& c : pads) {
    SCOPED_TRACE(c.name);
    I420VideoFrame padded;
    ASSERT_EQ(0, scaler.Pad(src, &padded, c.dw, c.dh));
    for (int r : {0, h - 1}) {
      for (int x : {0, w - 1}) {
        EXPECT_EQ(At(src, kYPlane, x, r), At(padded, kYPlane, c.left_y + x, c.top + r)) << r << " " << x;
      }
    }
    for (PlaneType p : {kUPlane, kVPlane}) {
      EXPECT_EQ(At(src, p, cw - 1, ch - 1), At(padded, p, c.left_c + cw - 1, c.top / 2 + ch - 1));
    }
    // Behind the picture: black, not the source stride's padding.
    if (c.left_y + w < c.dw) {
      for (int r : {0, h - 2}) EXPECT_EQ(0, At(padded, kYPlane, c.left_y + w, c.top + r)) << r;
      EXPECT_EQ(128, At(padded, kUPlane, c.left_c + cw, c.top / 2));
    }
  }
  // A destination smaller than the source is refused and left as it was.
  for (const auto& d : {std::pair<int, int>{w - 2, h}, std::pair<int, int>{w, h - 2}, std::pair<int, int>{8, 8}}) {
    SCOPED_TRACE(testing::Message() << d.first << "x" << d.second);
    I420VideoFrame small;
    EXPECT_EQ(-1, scaler.Pad(src, &small, d.first, d.second));
    EXPECT_TRUE(small.IsZeroSize());
  }
  I420VideoFrame cropped, scaled;
  ASSERT_EQ(0, scaler.Crop(src, &cropped, 1, 1));
  EXPECT_EQ(At(src, kYPlane, w - 1, h - 1), At(cropped, kYPlane, w - 1, h - 1));
  ASSERT_EQ(0, scaler.Set(w, h, 8, 8, kI420, kI420, kScaleBox));
  ASSERT_EQ(0, scaler.Scale(src, &scaled));

  // A frame whose size was raised past what its planes hold is refused.
  ASSERT_EQ(0, src.set_height(h + 2));
  I420VideoFrame out;
  EXPECT_EQ(-1, scaler.Pad(src, &out, 32, 18));
  EXPECT_EQ(-1, scaler.Crop(src, &out, 1, 1));
  ASSERT_EQ(0, scaler.Set(w, h + 2, 8, 8, kI420, kI420, kScaleBox));
  EXPECT_EQ(-1, scaler.Scale(src, &out));
}

}  // namespace
}  // namespace webrtc
