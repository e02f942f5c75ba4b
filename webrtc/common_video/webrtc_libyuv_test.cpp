#include "webrtc/common_video/webrtc_libyuv.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "webrtc/common_video/yuy2_video_frame.h"

namespace webrtc {
namespace {

// Smooth synthetic picture (gradients and a bright box) in I420.
void FillPicture(I420VideoFrame* f, int w, int h, int seed) {
  ASSERT_EQ(0, f->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const bool box = r > h / 4 && r < h / 2 && c > w / 4 && c < w / 2;
      f->buffer(kYPlane)[r * f->stride(kYPlane) + c] = static_cast<uint8_t>(box ? 230 : 16 + (r + c + seed) % 200);
    }
  }
  for (int r = 0; r < (h + 1) / 2; ++r) {
    for (int c = 0; c < (w + 1) / 2; ++c) {
      f->buffer(kUPlane)[r * f->stride(kUPlane) + c] = static_cast<uint8_t>(100 + (c % 50));
      f->buffer(kVPlane)[r * f->stride(kVPlane) + c] = static_cast<uint8_t>(140 - (r % 40));
    }
  }
}

TEST(WebRtcLibyuvTest, CalcBufferSize) {
  struct Case {
    VideoType type;
    int w, h, size;
  } cases[] = {
      {kI420, 1920, 1080, 1920 * 1080 * 3 / 2}, {kI420, 5, 5, 43}, {kNV12, 5, 5, 43}, {kRGB24, 2, 2, 12},
      {kARGB, 3, 2, 24}, {kBGRA, 1, 1, 4}, {kYUY2, 4, 2, 16}, {kRGB565, 4, 2, 16},
      {kMJPG, 640, 480, -1}, {static_cast<VideoType>(16), 1, 1, -1}, {kUnknown, 1, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.w << "x" << c.h);
    EXPECT_EQ(c.size, CalcBufferSize(c.type, c.w, c.h));
  }
}

TEST(WebRtcLibyuvTest, TypeMappings) {
  const VideoType expected[] = {kI420, kYV12, kYUY2, kUYVY, kIYUV, kARGB, kRGB24, kRGB565,
                                kARGB4444, kARGB1555, kMJPG, kNV12, kNV21, kBGRA, kABGR};
  for (int raw = 0; raw < 15; ++raw) {
    EXPECT_EQ(expected[raw], RawVideoTypeToCommonVideoVideoType(static_cast<RawVideoType>(raw))) << raw;
  }
  EXPECT_EQ(kABGR, RawVideoTypeToCommonVideoVideoType(static_cast<RawVideoType>(14)));
  EXPECT_EQ(kUnknown, RawVideoTypeToCommonVideoVideoType(static_cast<RawVideoType>(15)));
  const uint32_t yv12 = 'Y' | ('V' << 8) | ('1' << 16) | (static_cast<uint32_t>('2') << 24);
  EXPECT_EQ(yv12, ConvertVideoType(kIYUV));
  EXPECT_EQ(yv12, ConvertVideoType(kYV12));
  EXPECT_EQ(0xFFFFFFFFu, ConvertVideoType(kUnknown));
  EXPECT_EQ(0xFFFFFFFFu, ConvertVideoType(static_cast<VideoType>(99)));
  EXPECT_EQ(90, ConvertRotationMode(kRotate90));
  EXPECT_EQ(0, ConvertRotationMode(static_cast<VideoRotationMode>(45)));
  EXPECT_EQ(32, AlignInt(17, 16));
  int sy = 0, suv = 0;
  Calc16ByteAlignedStride(1366, &sy, &suv);
  EXPECT_EQ(1376, sy);
  EXPECT_EQ(688, suv);
}

TEST(WebRtcLibyuvTest, ScreenRoadRoundTrip) {
  // The screen road: BGRA pixels -> I420 frame -> packed I420 -> frame again.
  const int w = 1366, h = 768;
  I420VideoFrame ref;
  FillPicture(&ref, w, h, 0);
  std::vector<uint8_t> argb(static_cast<size_t>(w) * h * 4);
  ASSERT_EQ(0, ConvertFromI420(ref, kARGB, 0, argb.data()));

  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
  ASSERT_EQ(0, ConvertToI420(kARGB, argb.data(), 0, 0, w, h, argb.size(), kRotateNone, &frame));
  EXPECT_GT(I420PSNR(&ref, &frame), 35.0);

  // A stride of w * h * 3 / 2 as the screen capture passes it must still give
  // the packed layout (and stay inside the buffer).
  const int packed = CalcBufferSize(kI420, w, h);
  std::vector<uint8_t> contiguous(static_cast<size_t>(packed));
  ASSERT_EQ(0, ConvertFromI420(frame, kI420, w * h * 3 / 2, contiguous.data()));
  std::vector<uint8_t> extracted(static_cast<size_t>(packed));
  ASSERT_EQ(packed, ExtractBufferI420(frame, extracted.size(), extracted.data()));
  EXPECT_EQ(extracted, contiguous);

  I420VideoFrame back;
  ASSERT_EQ(0, back.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
  ASSERT_EQ(0, ConvertToI420(kI420, contiguous.data(), 0, 0, w, h, contiguous.size(), kRotateNone, &back));
  EXPECT_EQ(48.0, I420PSNR(&frame, &back));
  EXPECT_EQ(48.0, I420PSNR(contiguous.data(), extracted.data(), w, h));
  EXPECT_NEAR(1.0, I420SSIM(&frame, &back), 1e-6);
}

TEST(WebRtcLibyuvTest, ConvertToI420RefusesShortSourcesAndEmptyFrames) {
  std::vector<uint8_t> argb(16 * 16 * 4);
  I420VideoFrame empty;
  EXPECT_EQ(-1, ConvertToI420(kARGB, argb.data(), 0, 0, 16, 16, argb.size(), kRotateNone, &empty));
  I420VideoFrame f;
  ASSERT_EQ(0, f.CreateEmptyFrame(16, 16, 16, 8, 8));
  EXPECT_EQ(-1, ConvertToI420(kARGB, argb.data(), 0, 0, 16, 16, argb.size() - 1, kRotateNone, &f));
  EXPECT_EQ(0, ConvertToI420(kARGB, argb.data(), 0, 0, 16, 16, argb.size(), kRotateNone, &f));
}

// `size` bytes that end right at an inaccessible page: a read past them
// faults, even inside the conversion library, which the sanitizers do not see
// into.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size, int seed = 0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = (size + page - 1) / page * page + page;
    void* base = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(base);
    if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) return;
    data_ = base_ + span_ - page - size;
    for (size_t i = 0; i < size; ++i) data_[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  }
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, span_);
  }
  uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t span_ = 0;
};

// An I420 picture of w x h whose three planes are packed (strides w and
// ceil(w / 2)) and each end at an inaccessible page; U and V differ.
class GuardedI420 {
 public:
  GuardedI420(int w, int h)
      : y_(PlaneBytes(w, h), 0),
        u_(PlaneBytes((w + 1) / 2, (h + 1) / 2), 1),
        v_(PlaneBytes((w + 1) / 2, (h + 1) / 2), 2) {
    const int hw = (w + 1) / 2, hh = (h + 1) / 2;
    ok_ = y_.data() && u_.data() && v_.data() &&
          frame_.WrapFrame(w * h, y_.data(), hw * hh, u_.data(), hw * hh, v_.data(), w, h, w, hw, hw) == 0;
  }
  bool ok() const { return ok_; }
  const I420VideoFrame& frame() const { return frame_; }
  I420VideoFrame* mutable_frame() { return &frame_; }
  // The picture's Y, U and V sample of pixel (x, r).
  uint8_t Y(int x, int r) const { return y_.data()[r * frame_.stride(kYPlane) + x]; }
  uint8_t U(int x, int r) const { return u_.data()[r / 2 * frame_.stride(kUPlane) + x / 2]; }
  uint8_t V(int x, int r) const { return v_.data()[r / 2 * frame_.stride(kVPlane) + x / 2]; }

 private:
  static size_t PlaneBytes(int w, int h) { return static_cast<size_t>(w) * h; }

  GuardedBytes y_, u_, v_;
  I420VideoFrame frame_;
  bool ok_ = false;
};

// Every destination type at odd and even sizes, into exactly the bytes the
// header asks for, ending at an inaccessible page; the source planes end at
// one too. Packed 4:2:2 rows are checked byte by byte (an odd width's rows
// end on the last pixel's Y and U, or U and Y), planar pictures by converting
// them back without a difference.
TEST(WebRtcLibyuvTest, ConvertFromI420WritesOnlyItsBuffer) {
  const VideoType types[] = {kI420, kIYUV, kYV12,     kNV12,   kNV21,     kRGB24, kABGR,
                             kARGB, kBGRA, kARGB4444, kRGB565, kARGB1555, kYUY2,  kUYVY};
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {2, 2}, {5, 3}, {3, 5}, {35, 20}, {65, 2}, {64, 3}};
  for (VideoType type : types) {
    for (const auto& size : sizes) {
      const int w = size.w, h = size.h;
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << w << "x" << h);
      GuardedI420 src(w, h);
      ASSERT_TRUE(src.ok());
      const size_t bytes = static_cast<size_t>(CalcBufferSize(type, w, h));
      GuardedBytes dst(bytes);
      ASSERT_NE(nullptr, dst.data());
      ASSERT_EQ(0, ConvertFromI420(src.frame(), type, 0, dst.data()));
      if (type == kYUY2 || type == kUYVY) {
        for (int r = 0; r < h; ++r) {
          for (int x = 0; x < w; ++x) {
            const uint8_t* p = dst.data() + 2 * (r * w + x);
            const uint8_t chroma = x % 2 == 0 ? src.U(x, r) : src.V(x, r);
            ASSERT_EQ(src.Y(x, r), p[type == kYUY2 ? 0 : 1]) << "pixel " << x << "," << r;
            ASSERT_EQ(chroma, p[type == kYUY2 ? 1 : 0]) << "pixel " << x << "," << r;
          }
        }
      }
      if (type == kI420 || type == kIYUV || type == kYV12 || type == kNV12 || type == kNV21) {
        I420VideoFrame back;
        ASSERT_EQ(0, back.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
        ASSERT_EQ(0, ConvertToI420(type, dst.data(), 0, 0, w, h, bytes, kRotateNone, &back));
        const int chroma = ((w + 1) / 2) * ((h + 1) / 2);
        EXPECT_EQ(0, memcmp(src.frame().buffer(kYPlane), back.buffer(kYPlane), w * h));
        EXPECT_EQ(0, memcmp(src.frame().buffer(kUPlane), back.buffer(kUPlane), chroma));
        EXPECT_EQ(0, memcmp(src.frame().buffer(kVPlane), back.buffer(kVPlane), chroma));
      }
    }
  }
}

// A stride of a packed destination: the buffer ends right after the last
// row's picture. A stride below a row's bytes, negative ones included, is
// refused before anything is written; MJPG and unknown types are refused.
TEST(WebRtcLibyuvTest, ConvertFromI420WithAStrideWritesOnlyItsRows) {
  const struct {
    const char* name;
    VideoType type;
    int w, h, stride, result;
  } cases[] = {
      {"YUY2, odd width, rows of whole pairs", kYUY2, 5, 3, 12, 0},
      {"UYVY, odd width, one spare byte a row", kUYVY, 5, 3, 11, 0},
      {"YUY2, one row", kYUY2, 5, 1, 12, 0},
      {"ARGB, wider rows", kARGB, 5, 3, 24, 0},
      {"RGB24, rows of the picture", kRGB24, 5, 3, 15, 0},
      {"RGB24, a byte short", kRGB24, 5, 3, 14, -1},
      {"YUY2, a byte short", kYUY2, 5, 3, 9, -1},
      {"ARGB, negative", kARGB, 5, 3, -20, -1},
      {"RGB565, negative", kRGB565, 5, 3, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedI420 src(c.w, c.h);
    ASSERT_TRUE(src.ok());
    const int row = CalcBufferSize(c.type, c.w, 1);
    const size_t bytes = c.result == 0 ? static_cast<size_t>((c.h - 1) * c.stride + row) : 4096;
    GuardedBytes dst(bytes, 9);
    ASSERT_NE(nullptr, dst.data());
    EXPECT_EQ(c.result, ConvertFromI420(src.frame(), c.type, c.stride, dst.data()));
    if (c.result == 0) {
      // Each row as at the natural stride.
      GuardedBytes packed(static_cast<size_t>(CalcBufferSize(c.type, c.w, c.h)));
      ASSERT_EQ(0, ConvertFromI420(src.frame(), c.type, 0, packed.data()));
      for (int r = 0; r < c.h; ++r) {
        EXPECT_EQ(0, memcmp(packed.data() + r * row, dst.data() + r * c.stride, row)) << "row " << r;
      }
    } else {
      GuardedBytes untouched(bytes, 9);
      EXPECT_EQ(0, memcmp(untouched.data(), dst.data(), bytes));
    }
  }
  GuardedI420 src(5, 3);
  ASSERT_TRUE(src.ok());
  std::vector<uint8_t> dst(4096);
  EXPECT_EQ(-1, ConvertFromI420(src.frame(), kMJPG, 0, dst.data()));
  EXPECT_EQ(-1, ConvertFromI420(src.frame(), kUnknown, 0, dst.data()));
}

// The library reads the destination's size of picture from (crop_x, crop_y)
// of the sample: a window reaching past the source picture is refused before
// anything is read, and one inside it reads only what the sample holds.
TEST(WebRtcLibyuvTest, ConvertToI420ReadsOnlyInsideTheSample) {
  struct Case {
    const char* name;
    VideoType type;
    int src_w, src_h, crop_x, crop_y, dst_w, dst_h;
    VideoRotationMode rotation;
    size_t sample;
    int result;
  } cases[] = {
      {"ARGB, lower half", kARGB, 16, 16, 0, 8, 16, 8, kRotateNone, 16 * 16 * 4, 0},
      {"ARGB, window below the picture", kARGB, 16, 16, 0, 8, 16, 16, kRotateNone, 16 * 16 * 4, -1},
      {"ARGB, window right of the picture", kARGB, 16, 16, 8, 0, 16, 16, kRotateNone, 16 * 16 * 4, -1},
      {"ARGB, negative offset", kARGB, 16, 16, -2, 0, 8, 8, kRotateNone, 16 * 16 * 4, -1},
      {"ARGB bottom-up, lower half", kARGB, 16, -16, 0, 8, 16, 8, kRotateNone, 16 * 16 * 4, 0},
      {"ARGB, 90 degrees, window fits", kARGB, 16, 8, 0, 0, 8, 16, kRotate90, 16 * 8 * 4, 0},
      {"ARGB, 90 degrees, window too wide", kARGB, 8, 16, 0, 0, 8, 16, kRotate90, 8 * 16 * 4, -1},
      {"I420, odd window inside", kI420, 16, 16, 1, 1, 15, 15, kRotateNone, 384, 0},
      {"I420, window below the picture", kI420, 16, 16, 0, 8, 16, 16, kRotateNone, 384, -1},
      {"NV12, window right of the picture", kNV12, 16, 16, 2, 0, 16, 16, kRotateNone, 384, -1},
      // 4:2:2 rows hold whole pixel pairs: an odd width takes its even width's bytes.
      {"YUY2, odd width, rows of whole pairs", kYUY2, 15, 4, 0, 0, 15, 4, kRotateNone, 2 * 16 * 4, 0},
      {"YUY2, odd width, sample of 2 x W x H", kYUY2, 15, 4, 0, 0, 15, 4, kRotateNone, 2 * 15 * 4, -1},
      {"UYVY, odd width, sample of 2 x W x H", kUYVY, 15, 4, 0, 0, 15, 4, kRotateNone, 2 * 15 * 4, -1},
      // A 4:2:2 window starts on a whole pixel pair: an odd crop_x would
      // read the chroma bytes exchanged, and a row's last pair past the row.
      {"YUY2, odd crop_x to the right edge", kYUY2, 36, 36, 1, 16, 35, 20, kRotateNone, 2 * 36 * 36, -1},
      {"UYVY, odd crop_x to the right edge", kUYVY, 36, 36, 1, 16, 35, 20, kRotateNone, 2 * 36 * 36, -1},
      {"YUY2, odd crop_x inside", kYUY2, 36, 4, 3, 0, 16, 4, kRotateNone, 2 * 36 * 4, -1},
      {"UYVY, odd crop_x, 90 degrees", kUYVY, 36, 8, 1, 0, 8, 34, kRotate90, 2 * 36 * 8, -1},
      {"YUY2, odd window to the corner", kYUY2, 35, 6, 2, 1, 33, 5, kRotateNone, 2 * 36 * 6, 0},
      {"UYVY, odd crop_y to the corner", kUYVY, 16, 6, 0, 1, 16, 5, kRotateNone, 2 * 16 * 6, 0},
      {"YUY2 bottom-up, odd window", kYUY2, 35, -6, 2, 1, 33, 5, kRotateNone, 2 * 36 * 6, 0},
      {"YUY2, 270 degrees, odd window", kYUY2, 35, 6, 2, 1, 5, 33, kRotate270, 2 * 36 * 6, 0},
      // Every other type at odd sizes, with odd crops to the picture's corner.
      {"I420, odd crop to the corner", kI420, 17, 9, 1, 1, 16, 8, kRotateNone, 243, 0},
      {"YV12, odd crop to the corner", kYV12, 17, 9, 3, 3, 14, 6, kRotateNone, 243, 0},
      {"NV12, odd crop to the corner", kNV12, 17, 9, 1, 1, 16, 8, kRotateNone, 243, 0},
      {"NV21, odd window to the corner", kNV21, 17, 9, 2, 2, 15, 7, kRotateNone, 243, 0},
      {"NV12, 270 degrees, odd crop", kNV12, 17, 9, 1, 1, 8, 16, kRotate270, 243, 0},
      {"RGB24, odd crop to the corner", kRGB24, 17, 9, 1, 1, 16, 8, kRotateNone, 3 * 17 * 9, 0},
      {"ABGR, odd crop to the corner", kABGR, 17, 9, 1, 1, 16, 8, kRotateNone, 4 * 17 * 9, 0},
      {"BGRA, odd window, 180 degrees", kBGRA, 17, 9, 2, 2, 15, 7, kRotate180, 4 * 17 * 9, 0},
      {"RGB565, odd crop to the corner", kRGB565, 17, 9, 3, 1, 14, 8, kRotateNone, 2 * 17 * 9, 0},
      {"ARGB4444, odd crop to the corner", kARGB4444, 17, 9, 1, 1, 16, 8, kRotateNone, 2 * 17 * 9, 0},
      {"ARGB1555, odd crop to the corner", kARGB1555, 17, 9, 1, 3, 16, 6, kRotateNone, 2 * 17 * 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedBytes sample(c.sample);
    ASSERT_NE(nullptr, sample.data());
    I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateEmptyFrame(c.dst_w, c.dst_h, c.dst_w, (c.dst_w + 1) / 2, (c.dst_w + 1) / 2));
    ASSERT_EQ(c.result, ConvertToI420(c.type, sample.data(), c.crop_x, c.crop_y, c.src_w, c.src_h, c.sample,
                                      c.rotation, &frame));
    if (c.result != 0 || c.rotation != kRotateNone || c.src_h < 0) continue;
    // The window's luma is that of the whole picture's conversion there.
    I420VideoFrame whole;
    ASSERT_EQ(0, whole.CreateEmptyFrame(c.src_w, c.src_h, c.src_w, (c.src_w + 1) / 2, (c.src_w + 1) / 2));
    ASSERT_EQ(0, ConvertToI420(c.type, sample.data(), 0, 0, c.src_w, c.src_h, c.sample, kRotateNone, &whole));
    for (int r = 0; r < c.dst_h; ++r) {
      EXPECT_EQ(0, memcmp(whole.buffer(kYPlane) + (c.crop_y + r) * c.src_w + c.crop_x,
                          frame.buffer(kYPlane) + r * c.dst_w, c.dst_w))
          << "row " << r;
    }
  }

  // The lower half of a picture converts to the lower half of its whole
  // conversion.
  GuardedBytes argb(16 * 16 * 4);
  I420VideoFrame whole, half;
  ASSERT_EQ(0, whole.CreateEmptyFrame(16, 16, 16, 8, 8));
  ASSERT_EQ(0, half.CreateEmptyFrame(16, 8, 16, 8, 8));
  ASSERT_EQ(0, ConvertToI420(kARGB, argb.data(), 0, 0, 16, 16, 16 * 16 * 4, kRotateNone, &whole));
  ASSERT_EQ(0, ConvertToI420(kARGB, argb.data(), 0, 8, 16, 16, 16 * 16 * 4, kRotateNone, &half));
  EXPECT_EQ(0, memcmp(whole.buffer(kYPlane) + 8 * 16, half.buffer(kYPlane), 8 * 16));
  EXPECT_EQ(0, memcmp(whole.buffer(kUPlane) + 4 * 8, half.buffer(kUPlane), 4 * 8));
}

// A 16x16 baseline JPEG (4:2:0) of a test pattern.
const uint8_t kJpeg16x16[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x08, 0x14, 0x14, 0x17, 0x14, 0x17, 0x1b,
    0x1b, 0x1b, 0x1b, 0x1b, 0x1b, 0x20, 0x1e, 0x20, 0x21, 0x21, 0x21, 0x20, 0x20, 0x20, 0x20, 0x21,
    0x21, 0x21, 0x24, 0x24, 0x24, 0x2a, 0x2a, 0x2a, 0x24, 0x24, 0x24, 0x21, 0x21, 0x24, 0x24, 0x28,
    0x28, 0x2a, 0x2a, 0x2e, 0x2f, 0x2e, 0x2b, 0x2b, 0x2a, 0x2b, 0x2f, 0x2f, 0x32, 0x32, 0x32, 0x3c,
    0x3c, 0x39, 0x39, 0x46, 0x46, 0x48, 0x56, 0x56, 0x67, 0xff, 0xc4, 0x00, 0x6b, 0x00, 0x01, 0x01,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x03,
    0x05, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x02, 0x10, 0x00, 0x02, 0x02, 0x01, 0x04, 0x03, 0x00, 0x03, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x11, 0x03, 0x04, 0x31, 0x00, 0x21, 0x12, 0x13, 0x05,
    0x22, 0x51, 0x41, 0x61, 0x32, 0x11, 0x00, 0x00, 0x05, 0x04, 0x02, 0x03, 0x01, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x03, 0x12, 0x11, 0x01, 0x31, 0x21, 0x02, 0x22, 0x32,
    0x00, 0x51, 0x04, 0x14, 0x43, 0x42, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,
    0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00,
    0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x33, 0xe3, 0x3c, 0x2c, 0x0a, 0x88, 0x4d, 0x89, 0x98,
    0xab, 0x3b, 0x01, 0x35, 0xc1, 0xc1, 0x0a, 0x4f, 0x86, 0xbe, 0x4b, 0x9f, 0xec, 0xed, 0xb6, 0x5e,
    0x52, 0xf5, 0x79, 0x00, 0x75, 0x80, 0x8d, 0x68, 0x97, 0x70, 0x11, 0x1e, 0x45, 0xf5, 0x4e, 0x12,
    0xeb, 0xcc, 0x13, 0x6b, 0x94, 0xa7, 0x5d, 0xe5, 0x58, 0x34, 0xe5, 0x61, 0x50, 0xbc, 0xf5, 0x8f,
    0x4a, 0xeb, 0xad, 0xb9, 0x17, 0xfe, 0x44, 0x46, 0x5f, 0xd2, 0x89, 0xeb, 0xa6, 0xe3, 0xec, 0xab,
    0xbb, 0x3a, 0xd3, 0xad, 0x55, 0x60, 0xc6, 0x8d, 0x09, 0x14, 0xe9, 0xfa, 0x85, 0xf8, 0xdc, 0xe6,
    0xc7, 0xfc, 0xf3, 0xeb, 0xff, 0x00, 0x03, 0x0d, 0xf9, 0xbf, 0x0a, 0xa9, 0x2b, 0x6d, 0xa8, 0xed,
    0xd3, 0x1b, 0x9c, 0x59, 0x26, 0x73, 0x81, 0x55, 0x19, 0x52, 0x6c, 0x78, 0x5b, 0x4e, 0xb2, 0xd0,
    0x12, 0x6f, 0x66, 0x8f, 0x1d, 0xff, 0xd9,
};

// An MJPG sample converts whole or not at all, and every failure is negative:
// a caller that tests for a negative result never takes planes the
// conversion did not fill with the picture for one. The sample and the
// frame's planes end at an inaccessible page, so a conversion that reads or
// writes past them faults.
TEST(WebRtcLibyuvTest, ConvertToI420OfMjpgFailsNegative) {
  const std::vector<uint8_t> jpeg(kJpeg16x16, kJpeg16x16 + sizeof(kJpeg16x16));
  std::vector<uint8_t> garbage(jpeg.size());
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 13 + 5);
  const size_t n = jpeg.size();
  const struct {
    const char* name;
    const std::vector<uint8_t>& sample;
    size_t size;
    int src_w, src_h, crop_x, crop_y, dst_w, dst_h;
    VideoRotationMode rotation;
    int result;
  } cases[] = {
      {"the whole picture", jpeg, n, 16, 16, 0, 0, 16, 16, kRotateNone, 0},
      {"the whole picture, 90 degrees", jpeg, n, 16, 16, 0, 0, 16, 16, kRotate90, 0},
      {"garbage", garbage, n, 16, 16, 0, 0, 16, 16, kRotateNone, -1},
      {"cut in half", jpeg, n / 2, 16, 16, 0, 0, 16, 16, kRotateNone, -1},
      {"cut in its header", jpeg, 0x80, 16, 16, 0, 0, 16, 16, kRotateNone, -1},
      {"a picture of another size", jpeg, n, 32, 32, 0, 0, 32, 32, kRotateNone, -1},
      {"another size, 90 degrees", jpeg, n, 8, 16, 0, 0, 8, 16, kRotate90, -1},
      {"a frame of the upper half", jpeg, n, 16, 16, 0, 0, 16, 8, kRotateNone, -1},
      {"the lower half", jpeg, n, 16, 16, 0, 8, 16, 8, kRotateNone, -1},
      {"the right half", jpeg, n, 16, 16, 8, 0, 8, 16, kRotateNone, -1},
      {"bottom-up", jpeg, n, 16, -16, 0, 0, 16, 16, kRotateNone, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedBytes sample(c.size);
    ASSERT_NE(nullptr, sample.data());
    memcpy(sample.data(), c.sample.data(), c.size);
    const bool exchanged = c.rotation == kRotate90 || c.rotation == kRotate270;
    GuardedI420 dst(exchanged ? c.dst_h : c.dst_w, exchanged ? c.dst_w : c.dst_h);
    ASSERT_TRUE(dst.ok());
    GuardedI420 before(exchanged ? c.dst_h : c.dst_w, exchanged ? c.dst_w : c.dst_h);
    EXPECT_EQ(c.result, ConvertToI420(kMJPG, sample.data(), c.crop_x, c.crop_y, c.src_w, c.src_h, c.size,
                                      c.rotation, dst.mutable_frame()));
    if (c.result != 0) continue;
    // Every row of the picture was written.
    const I420VideoFrame& f = dst.frame();
    for (int r = 0; r < f.height(); ++r) {
      EXPECT_NE(0, memcmp(f.buffer(kYPlane) + r * f.stride(kYPlane), before.frame().buffer(kYPlane) + r * f.width(),
                          f.width()))
          << "row " << r;
    }
  }
}

TEST(WebRtcLibyuvTest, ExtractBuffer) {
  I420VideoFrame i420;
  FillPicture(&i420, 5, 5, 3);
  std::vector<uint8_t> out(43);
  EXPECT_EQ(-1, ExtractBufferI420(i420, 42, out.data()));
  EXPECT_EQ(43, ExtractBuffer(i420, out.size(), out.data()));
  EXPECT_EQ(i420.buffer(kVPlane)[8], out[42]);
  EXPECT_EQ(-1, ExtractBufferI420(I420VideoFrame(), out.size(), out.data()));

  NV21VideoFrame nv;
  ASSERT_EQ(0, nv.CreateEmptyFrame(8, 4));
  memset(nv.buffer(kYPlane), 1, 32);
  memset(nv.buffer(kUPlane), 2, 16);
  std::vector<uint8_t> nv_out(48);
  EXPECT_EQ(48, ExtractBuffer(nv, nv_out.size(), nv_out.data()));
  EXPECT_EQ(1, nv_out[31]);
  EXPECT_EQ(2, nv_out[32]);

  // A strided NV picture with an odd height is copied row by row.
  NV21VideoFrame strided(16, 0);
  ASSERT_EQ(0, strided.CreateEmptyFrame(6, 3));
  EXPECT_EQ(16, strided.stride(kYPlane));
  memset(strided.buffer(kUPlane), 3, strided.allocated_size(kUPlane));
  std::vector<uint8_t> s_out(6 * 3 + 6 * 2 + 1, 0xEE);
  EXPECT_EQ(30, ExtractBuffer(strided, s_out.size(), s_out.data()));
  EXPECT_EQ(3, s_out[29]);  // the last chroma row is written whole
  EXPECT_EQ(0xEE, s_out[30]);

  YUY2VideoFrame yuy2;
  ASSERT_EQ(0, yuy2.CreateEmptyFrame(4, 4));
  EXPECT_EQ(-1, ExtractBuffer(yuy2, 1000, nv_out.data()));
}

TEST(WebRtcLibyuvTest, PrintI420VideoFrame) {
  FILE* file = tmpfile();
  ASSERT_NE(nullptr, file);
  I420VideoFrame f;
  FillPicture(&f, 5, 3, 1);
  EXPECT_EQ(-1, PrintI420VideoFrame(f, nullptr));
  NV21VideoFrame nv;
  ASSERT_EQ(0, nv.CreateEmptyFrame(4, 4));
  EXPECT_EQ(-1, PrintI420VideoFrame(nv, file));
  EXPECT_EQ(0, ftell(file));
  EXPECT_EQ(0, PrintI420VideoFrame(f, file));
  EXPECT_EQ(15 + 2 * 3 * 2, ftell(file));
  fclose(file);
}

TEST(WebRtcLibyuvTest, Mirrors) {
  I420VideoFrame src, dst, small;
  FillPicture(&src, 8, 4, 0);
  ASSERT_EQ(0, dst.CreateEmptyFrame(8, 4, 8, 4, 4));
  ASSERT_EQ(0, small.CreateEmptyFrame(4, 4, 4, 2, 2));
  EXPECT_EQ(-1, MirrorI420LeftRight(&src, &small));
  ASSERT_EQ(0, MirrorI420LeftRight(&src, &dst));
  EXPECT_EQ(src.buffer(kYPlane)[0], dst.buffer(kYPlane)[7]);
  ASSERT_EQ(0, MirrorI420UpDown(&src, &dst));
  EXPECT_EQ(src.buffer(kYPlane)[0], dst.buffer(kYPlane)[3 * 8]);
}

TEST(WebRtcLibyuvTest, YV12ToRGB24AndReversal) {
  std::vector<uint8_t> yv12(4 * 2 * 3 / 2, 128);
  std::vector<uint8_t> rgb(4 * 2 * 3, 0);
  EXPECT_FALSE(YV12_to_RGB24(yv12.data(), rgb.data(), 1, 2, 2));
  EXPECT_FALSE(YV12_to_RGB24(nullptr, rgb.data(), 4, 2, 8));
  // A Y size below the picture would write before the destination.
  EXPECT_FALSE(YV12_to_RGB24(yv12.data(), rgb.data(), 4, 2, 4));
  ASSERT_TRUE(YV12_to_RGB24(yv12.data(), rgb.data(), 4, 2, 8));
  for (uint8_t b : rgb) EXPECT_EQ(128, b);
  // The first source row becomes the last output row; saturated colours clamp.
  yv12[0] = 255;
  yv12[8] = 0;    // V
  yv12[10] = 255;  // U
  ASSERT_TRUE(YV12_to_RGB24(yv12.data(), rgb.data(), 4, 2, 8));
  EXPECT_EQ(255, rgb[3 * 4 + 0]);  // B: 255 + 225, clamped
  EXPECT_EQ(255, rgb[3 * 4 + 1]);  // G: 255 - (43 - 92), clamped
  EXPECT_EQ(75, rgb[3 * 4 + 2]);   // R: 255 - 180 (floor of -179.5)

  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  uint8_t dst[6] = {0};
  EXPECT_FALSE(reversalRGB24(nullptr, dst, 3, 2));
  EXPECT_FALSE(reversalRGB24(src, dst, -3, 2));
  ASSERT_TRUE(reversalRGB24(src, dst, 3, 2));
  EXPECT_EQ(4, dst[0]);
  EXPECT_EQ(1, dst[3]);
  EXPECT_TRUE(reversalRGB24(src, dst, 3, 0));
}

// Golden pictures: a 2x2 red/blue checker in 24-bit RGB (blue byte first)
// becomes ARGB (blue, green, red, alpha bytes) at its place, with rows at the
// asked stride and the gap between them untouched.
TEST(WebRtcLibyuvTest, RGB24ToARGBGolden) {
  const uint8_t rgb24[] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,   // red, blue
                           0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};  // blue, red
  const uint8_t red[] = {0x00, 0x00, 0xFF, 0xFF}, blue[] = {0xFF, 0x00, 0x00, 0xFF};
  const struct {
    int stride;  // pixels
    int row_pixels;
  } cases[] = {{0, 2}, {2, 2}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stride);
    std::vector<uint8_t> argb(4 * c.row_pixels * 2, 0x55);
    ASSERT_EQ(0, ConvertRGB24ToARGB(rgb24, argb.data(), 2, 2, c.stride));
    std::vector<uint8_t> expected(argb.size(), 0x55);
    const uint8_t* pixels[2][2] = {{red, blue}, {blue, red}};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) memcpy(&expected[4 * (y * c.row_pixels + x)], pixels[y][x], 4);
    EXPECT_EQ(expected, argb);
  }
}

// Golden picture: a 4x4 NV12 picture, red above blue (one chroma row each),
// comes out as RGB565 pixels that are red in the two top rows and blue in
// the two bottom ones.
TEST(WebRtcLibyuvTest, NV12ToRGB565Golden) {
  const int w = 4, h = 4;
  std::vector<uint8_t> nv12(static_cast<size_t>(CalcBufferSize(kNV12, w, h)));
  // BT.601 studio range: red (81, 90, 240), blue (41, 240, 110).
  for (int y = 0; y < h; ++y) memset(&nv12[y * w], y < 2 ? 81 : 41, w);
  for (int x = 0; x < w; x += 2) {
    nv12[w * h + x] = 90, nv12[w * h + x + 1] = 240;           // red row: U, V
    nv12[w * h + w + x] = 240, nv12[w * h + w + x + 1] = 110;  // blue row
  }
  std::vector<uint16_t> rgb565(static_cast<size_t>(w * h), 0);
  // A missing buffer or an empty size is refused before the chroma plane's
  // place is computed from the source.
  EXPECT_EQ(-1, ConvertNV12ToRGB565(nullptr, reinterpret_cast<uint8_t*>(rgb565.data()), w, h));
  EXPECT_EQ(-1, ConvertNV12ToRGB565(nv12.data(), nullptr, w, h));
  EXPECT_EQ(-1, ConvertNV12ToRGB565(nv12.data(), reinterpret_cast<uint8_t*>(rgb565.data()), -w, h));
  ASSERT_EQ(0, ConvertNV12ToRGB565(nv12.data(), reinterpret_cast<uint8_t*>(rgb565.data()), w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      const uint16_t p = rgb565[y * w + x];
      const int r = (p >> 11) << 3, b = (p & 0x1F) << 3, g = ((p >> 5) & 0x3F) << 2;
      if (y < 2) {
        EXPECT_GT(r, 200);
        EXPECT_LT(b, 40);
      } else {
        EXPECT_GT(b, 200);
        EXPECT_LT(r, 40);
      }
      EXPECT_LT(g, 40);
    }
  }
}

TEST(WebRtcLibyuvTest, PsnrArgumentChecks) {
  I420VideoFrame a, b;
  FillPicture(&a, 8, 8, 0);
  FillPicture(&b, 8, 8, 0);
  EXPECT_EQ(48.0, I420PSNR(&a, &b));
  EXPECT_EQ(-1, I420PSNR(&a, nullptr));
  I420VideoFrame c;
  FillPicture(&c, 8, 4, 0);
  EXPECT_EQ(-1, I420PSNR(&a, &c));
  NV21VideoFrame nv;
  ASSERT_EQ(0, nv.CreateEmptyFrame(8, 8));
  EXPECT_EQ(-1, I420PSNR(&a, &nv));
  EXPECT_EQ(-1, I420PSNR(static_cast<const uint8_t*>(nullptr), a.buffer(kYPlane), 8, 8));
  EXPECT_EQ(-1, I420SSIM(&a, &c));
}

}  // namespace
}  // namespace webrtc
