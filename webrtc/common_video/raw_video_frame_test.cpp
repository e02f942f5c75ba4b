/*
 * Checks the I420, NV21 and YUY2 frame classes, the factory that makes them and the description of
 * NV device buffers, using GoogleTest. Tables of cases give a geometry with the return code, plane
 * sizes and strides expected for it, while other tests follow bytes through wrapping, copying and
 * packing. A refused call is expected to return an error code or null, and several tests then look
 * at what the frame still holds. The I420 copy tests share one small padded picture, rebuilt by
 * the fixture before each of them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/common_video/nv_video_data_format.h"
#include "webrtc/common_video/raw_video_frame.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/common_video/yuy2_video_frame.h"

namespace webrtc {
namespace {

// An allocated size is stride times rows, with chroma rows rounded up: 1366x768 gives 1366 * 768 =
// 1049088 for Y and 683 * 384 = 262272 for each chroma plane, and 5x5 gives 3 * 3 = 9.
TEST(I420VideoFrameTest, CreateEmptyFrameGeometry) {
  struct Case {
    int w, h, sy, su, sv;
    int rc, y, u, v;
  } cases[] = {
      {1366, 768, 1366, 683, 683, 0, 1049088, 262272, 262272},
      {5, 5, 5, 3, 3, 0, 25, 9, 9},
      {1920, 1080, 1920, 960, 960, 0, 2073600, 518400, 518400},
      {5, 5, 5, 2, 3, -1, 0, 0, 0},  // chroma stride below (w + 1) / 2
      {4, 4, 3, 2, 2, -1, 0, 0, 0},
      {0, 4, 4, 2, 2, -1, 0, 0, 0},
      {4, 0, 4, 2, 2, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    I420VideoFrame f;
    EXPECT_EQ(c.rc, f.CreateEmptyFrame(c.w, c.h, c.sy, c.su, c.sv));
    // Sizes are compared for refused geometries too: a fresh frame must still report 0 for each
    // plane.
    EXPECT_EQ(c.y, f.allocated_size(kYPlane));
    EXPECT_EQ(c.u, f.allocated_size(kUPlane));
    EXPECT_EQ(c.v, f.allocated_size(kVPlane));
    if (c.rc == 0) {
      EXPECT_EQ(c.w, f.width());
      EXPECT_EQ(c.su, f.stride(kUPlane));
      // The Y buffer must start on a 64-byte boundary.
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(f.buffer(kYPlane)) % 64);
    }
  }
}

TEST(I420VideoFrameTest, UnsupportedFormsAndBadPlaneTypes) {
  I420VideoFrame f;
  uint8_t b[16] = {0};
  // I420 needs a stride for each of its three planes, so the forms with one chroma stride or none
  // are refused, as are the contiguous and two-plane buffers below.
  EXPECT_EQ(-1, f.CreateEmptyFrame(4, 4, 4, 4));
  EXPECT_EQ(-1, f.CreateEmptyFrame(4, 4));
  EXPECT_EQ(-1, f.CreateFrame(16, b, 4, 4, 4));
  EXPECT_EQ(-1, f.CreateFrame(16, b, 8, b, 4, 4, 4, 4));
  EXPECT_EQ(-1, f.WrapFrame(16, b, 4, 4, 4));
  // The value 3 names no plane. Pointer getters answer null and integer getters -1, so 0 is not
  // the error value here.
  EXPECT_EQ(nullptr, f.GetPlane(static_cast<PlaneType>(3)));
  EXPECT_EQ(nullptr, f.buffer(static_cast<PlaneType>(3)));
  EXPECT_EQ(-1, f.stride(static_cast<PlaneType>(3)));
  EXPECT_EQ(-1, f.allocated_size(static_cast<PlaneType>(3)));
  EXPECT_EQ(-1, f.AddRef());
  EXPECT_EQ(-1, f.Release());
  EXPECT_EQ(nullptr, f.native_handle());
  EXPECT_EQ(kVideoI420, f.raw_video_type());
}

// The bounds check every in-place algorithm makes before it walks a plane.
TEST(I420VideoFrameTest, PlaneHoldsRowsChecksStrideAndSize) {
  // Luma of 10 x 4 with rows 16 apart and the last row cut to its 10 bytes.
  std::vector<uint8_t> y(16 * 3 + 10), u(5 * 2), v(5 * 2);
  I420VideoFrame f;
  ASSERT_EQ(0, f.WrapFrame(static_cast<int>(y.size()), y.data(), static_cast<int>(u.size()), u.data(),
                           static_cast<int>(v.size()), v.data(), 10, 4, 16, 5, 5));
  // The last row needs only its own bytes, so the test is stride * (rows - 1) + row_bytes against
  // the plane's 58 bytes. 16 * 3 + 10 = 58 fits, 16 * 2 + 16 = 48 fits, 16 * 3 + 11 = 59 does not.
  // A 17-byte row would fit the buffer but is refused because it exceeds the stride.
  const struct {
    const char* name;
    int row_bytes, rows;
    bool holds;
  } cases[] = {
      {"picture", 10, 4, true},       {"whole stride, one row less", 16, 3, true},
      {"one byte past", 11, 4, false}, {"one row past", 10, 5, false},
      {"wider than stride", 17, 1, false}, {"no rows", 10, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.holds, f.PlaneHoldsRows(kYPlane, c.row_bytes, c.rows));
  }
  EXPECT_TRUE(f.PlaneHoldsRows(kUPlane, 5, 2));
  EXPECT_FALSE(f.PlaneHoldsRows(kVPlane, 5, 3));
  EXPECT_FALSE(I420VideoFrame().PlaneHoldsRows(kYPlane, 1, 1));  // no buffer
}

// The constructor's two numbers are alignments, not dimensions, so the width stays 0. The
// constructor keeps -4 as given, while set_align turns it into 0.
TEST(I420VideoFrameTest, AlignmentIsStoredNotSize) {
  I420VideoFrame f(-4, 16);
  int aw = 0, ah = 0;
  f.get_align(aw, ah);
  EXPECT_EQ(-4, aw);
  EXPECT_EQ(16, ah);
  EXPECT_EQ(0, f.width());
  f.set_align(-4, 16);
  f.get_align(aw, ah);
  EXPECT_EQ(0, aw);
  EXPECT_EQ(16, ah);
  EXPECT_EQ(0, I420VideoFrame(16, 16).width());
}

// Supplies the source planes for the I420 copy, wrap and swap tests. The rows carry padding (8
// bytes for 6 of luma, 4 for 3 of chroma), so code that confuses width with stride gives wrong
// bytes or sizes.
class I420FrameFixture : public ::testing::Test {
 protected:
  // A 6x5 picture with strides wider than the rows.
  void SetUp() override {
    // Five luma rows need (5 + 1) / 2 = 3 chroma rows, giving 40, 12 and 12 bytes.
    y_.resize(8 * 5);
    u_.resize(4 * 3);
    v_.resize(4 * 3);
    // The planes get separate value ranges, 0 to 39, 100 to 111 and 200 to 211, so a mixed-up
    // plane shows in a byte comparison.
    for (size_t i = 0; i < y_.size(); ++i) y_[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < u_.size(); ++i) u_[i] = static_cast<uint8_t>(100 + i);
    for (size_t i = 0; i < v_.size(); ++i) v_[i] = static_cast<uint8_t>(200 + i);
  }
  int Create(I420VideoFrame& f) {
    return f.CreateFrame(static_cast<int>(y_.size()), y_.data(), static_cast<int>(u_.size()), u_.data(),
                         static_cast<int>(v_.size()), v_.data(), 6, 5, 8, 4, 4);
  }
  // A wrapped frame points straight into these vectors, so they must not be resized while one is
  // in use.
  std::vector<uint8_t> y_, u_, v_;
};

TEST_F(I420FrameFixture, CreateFrameCopiesAndKeepsTimes) {
  I420VideoFrame f;
  // Set before the picture is created, because the test is whether CreateFrame leaves them alone.
  f.set_timestamp(90000);
  f.set_render_time_ms(33);
  ASSERT_EQ(0, Create(f));
  EXPECT_EQ(90000u, f.timestamp());
  EXPECT_EQ(33, f.render_time_ms());
  EXPECT_NE(y_.data(), f.buffer(kYPlane));
  // All 12 bytes are compared, row padding included, which works because the copy keeps the source
  // stride.
  EXPECT_EQ(0, memcmp(v_.data(), f.buffer(kVPlane), v_.size()));
  // CreateEmptyFrame clears the times.
  ASSERT_EQ(0, f.CreateEmptyFrame(6, 5, 8, 4, 4));
  EXPECT_EQ(0u, f.timestamp());
  EXPECT_EQ(0, f.render_time_ms());
}

TEST_F(I420FrameFixture, CreateFrameRefusesMissingOrShortPlanesUnchanged) {
  I420VideoFrame f;
  ASSERT_EQ(0, Create(f));
  // A plane of zero bytes is refused even with a valid pointer, and so is a null plane with a
  // valid size.
  EXPECT_EQ(-1, f.CreateFrame(40, y_.data(), 12, u_.data(), 0, v_.data(), 6, 5, 8, 4, 4));
  EXPECT_EQ(-1, f.CreateFrame(40, y_.data(), 12, u_.data(), 12, nullptr, 6, 5, 8, 4, 4));
  // Y holds 4 rows of stride 8 but the picture needs 5.
  EXPECT_EQ(-1, f.CreateFrame(32, y_.data(), 12, u_.data(), 12, v_.data(), 6, 5, 8, 4, 4));
  // After three refusals the first picture is still there, so arguments have to be checked before
  // the frame is touched.
  EXPECT_EQ(6, f.width());
  EXPECT_EQ(0, memcmp(y_.data(), f.buffer(kYPlane), y_.size()));
}

TEST_F(I420FrameFixture, WrapReferencesClearsTimesAndCopyDeepCopies) {
  I420VideoFrame wrapped;
  // Unlike CreateFrame, WrapFrame clears the times, so a caller has to set them after wrapping, as
  // is done further down.
  wrapped.set_timestamp(5);
  ASSERT_EQ(0, wrapped.WrapFrame(40, y_.data(), 12, u_.data(), 12, v_.data(), 6, 5, 8, 4, 4));
  EXPECT_EQ(y_.data(), static_cast<const IRawVideoFrame&>(wrapped).buffer(kYPlane));
  EXPECT_EQ(0u, wrapped.timestamp());
  wrapped.set_timestamp(1234);
  wrapped.set_render_time_ms(99);

  // CopyFrame gives the copy its own buffer of the same allocated size and carries both times
  // over.
  I420VideoFrame copy;
  ASSERT_EQ(0, copy.CopyFrame(wrapped));
  EXPECT_NE(y_.data(), copy.buffer(kYPlane));
  EXPECT_EQ(40, copy.allocated_size(kYPlane));
  EXPECT_EQ(1234u, copy.timestamp());
  EXPECT_EQ(99, copy.render_time_ms());
  EXPECT_EQ(0, memcmp(u_.data(), copy.buffer(kUPlane), u_.size()));

  // CloneFrame hands ownership to the caller; the unique_ptr deletes the clone.
  std::unique_ptr<IRawVideoFrame> clone(copy.CloneFrame());
  ASSERT_NE(nullptr, clone);
  EXPECT_EQ(kVideoI420, clone->raw_video_type());
  EXPECT_EQ(0, memcmp(y_.data(), clone->buffer(kYPlane), y_.size()));
}

TEST_F(I420FrameFixture, CopyFrameSources) {
  I420VideoFrame empty, reset, dst;
  // A frame that never had planes cannot be copied, and cloning it gives null.
  EXPECT_EQ(-1, dst.CopyFrame(empty));
  EXPECT_EQ(nullptr, empty.CloneFrame());
  ASSERT_EQ(0, Create(reset));
  reset.ResetSize();
  EXPECT_TRUE(reset.IsZeroSize());
  EXPECT_EQ(0, dst.CopyFrame(reset));  // the allocated sizes remain

  // CopyFrame does not convert: a source of another format is refused even when it holds a
  // picture.
  NV21VideoFrame nv;
  ASSERT_EQ(0, nv.CreateEmptyFrame(8, 4));
  EXPECT_EQ(-1, dst.CopyFrame(nv));
  YUY2VideoFrame yuy2;
  ASSERT_EQ(0, yuy2.CreateEmptyFrame(8, 4));
  EXPECT_EQ(-1, dst.CopyFrame(yuy2));
}

TEST_F(I420FrameFixture, SwapExchangesPicturesAndAttributes) {
  I420VideoFrame a, b;
  ASSERT_EQ(0, Create(a));
  a.set_timestamp(1);
  ASSERT_EQ(0, b.CreateEmptyFrame(2, 2, 2, 1, 1));
  b.set_timestamp(2);
  // Kept to show that the swap moves the buffer itself: the same address must turn up in b, with
  // no pixels copied.
  const uint8_t* a_y = a.buffer(kYPlane);
  a.SwapFrame(&b);
  EXPECT_EQ(2, a.width());
  EXPECT_EQ(2u, a.timestamp());
  EXPECT_EQ(6, b.width());
  EXPECT_EQ(1u, b.timestamp());
  EXPECT_EQ(a_y, b.buffer(kYPlane));
}

// Alignment rounds up the luma size: with 16, 1366 becomes 1376 and 1080 becomes 1088, which
// leaves 544 chroma rows. A chroma row holds whole pairs, so 15x16 gets a chroma stride of 16
// though 15 was asked for, and 8 * 16 = 128 bytes. A luma stride of 600 for a width of 640 is
// refused.
TEST(NV21VideoFrameTest, Geometry) {
  struct Case {
    int align_w, align_h, w, h, sy, suv;
    int rc, y, uv, stride, stride_uv;
  } cases[] = {
      {0, 0, 640, 480, 600, 640, -1, 0, 0, 0, 0},
      {0, 0, 640, 480, 640, 640, 0, 307200, 153600, 640, 640},
      {16, 16, 1366, 768, 1366, 1366, 0, 1376 * 768, 1376 * 384, 1376, 1376},
      {16, 16, 1920, 1080, 1920, 1920, 0, 1920 * 1088, 1920 * 544, 1920, 1920},
      // Odd sizes keep a whole last chroma row and a whole last pair.
      {0, 0, 4, 3, 4, 4, 0, 12, 8, 4, 4},
      {0, 0, 16, 15, 16, 16, 0, 240, 128, 16, 16},
      {0, 0, 15, 16, 15, 15, 0, 240, 128, 15, 16},
      {0, 0, 1, 1, 1, 1, 0, 1, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " align " << c.align_w);
    NV21VideoFrame f(c.align_w, c.align_h);
    EXPECT_EQ(c.rc, f.CreateEmptyFrame(c.w, c.h, c.sy, c.suv));
    EXPECT_EQ(c.y, f.allocated_size(kYPlane));
    EXPECT_EQ(c.uv, f.allocated_size(kUPlane));
    if (c.rc == 0) {
      EXPECT_EQ(c.stride, f.stride(kYPlane));
      EXPECT_EQ(c.stride_uv, f.stride(kUPlane));
    }
    // The interleaved chroma is reached as kUPlane, so the V plane is null with size 0, whether or
    // not creation succeeded.
    EXPECT_EQ(nullptr, f.buffer(kVPlane));
    EXPECT_EQ(0, f.allocated_size(kVPlane));
  }
}

// A device's NV buffer of any size, held exactly as large as it is (so the
// sanitizer tree sees any read past it): described, wrapped, copied and
// packed again, it comes back byte for byte and nothing more is reported.
TEST(NV21VideoFrameTest, OddSizesRoundTripThroughDescriptionCopyAndPacking) {
  const struct {
    int w, h;
  } cases[] = {{16, 15}, {15, 16}, {1, 1}, {15, 15}, {16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // For 15x15 this is 225 luma bytes plus 8 chroma rows of 16, 353 in all.
    const int size = CalcBufferSize(kNV21, c.w, c.h);
    std::vector<uint8_t> device(static_cast<size_t>(size));
    // Stepping by 7 repeats only after 256 bytes, so a shifted or dropped byte changes the result.
    for (int i = 0; i < size; ++i) device[i] = static_cast<uint8_t>(i * 7 + 1);
    NvVideoDataFormat format(device.data(), size, c.w, c.h);
    ASSERT_EQ(NvVideoDataFormat::kNoPadding, format.padding_type());
    EXPECT_EQ(c.w * c.h, format.PlaneSize(kYPlane));
    EXPECT_EQ(size - c.w * c.h, format.PlaneSize(kUPlane));
    EXPECT_EQ(NvChromaRowBytes(c.w), format.StrideSize(kUPlane));

    NV21VideoFrame wrapped, copy, contiguous;
    ASSERT_EQ(0, wrapped.WrapFrame(format.PlaneSize(kYPlane), format.Buffer(kYPlane), format.PlaneSize(kUPlane),
                                   format.Buffer(kUPlane), c.w, c.h, format.StrideSize(kYPlane),
                                   format.StrideSize(kUPlane)));
    ASSERT_EQ(0, copy.CopyFrame(wrapped));
    // Only the luma stride is passed; the frame has to work out chroma rows of whole pairs itself.
    ASSERT_EQ(0, contiguous.CreateFrame(size, device.data(), c.w, c.h, c.w));
    for (const NV21VideoFrame* f : {&copy, &contiguous}) {
      // Eight spare bytes of 0xEE follow the picture, so a write just past its end is noticed
      // below.
      std::vector<uint8_t> packed(device.size() + 8, 0xEE);
      ASSERT_EQ(size, ExtractBuffer(*f, packed.size(), packed.data()));
      EXPECT_EQ(device, std::vector<uint8_t>(packed.begin(), packed.begin() + size));
      EXPECT_EQ(0xEE, packed[size]);
      // Capacity one byte under the packed size must be refused.
      EXPECT_EQ(-1, ExtractBuffer(*f, static_cast<size_t>(size - 1), packed.data()));
    }
    // One byte short of the last chroma row is not an NV picture of this size.
    EXPECT_EQ(1, NvVideoDataFormat().Identify(device.data(), size - 1, c.w, c.h));
    EXPECT_EQ(-1, NV21VideoFrame().CreateFrame(size - 1, device.data(), c.w, c.h, c.w));
  }
}

TEST(NV21VideoFrameTest, WrapContiguousBufferAndCopyRules) {
  std::vector<uint8_t> buf(640 * 480 * 3 / 2);
  NV21VideoFrame f;
  // With one buffer, the chroma start is derived from the luma: 640 * 480 = 307200 bytes in,
  // leaving half as many for chroma.
  ASSERT_EQ(0, f.WrapFrame(static_cast<int>(buf.size()), buf.data(), 640, 480, 640));
  EXPECT_EQ(buf.data(), static_cast<const IRawVideoFrame&>(f).buffer(kYPlane));
  EXPECT_EQ(307200, f.allocated_size(kYPlane));
  EXPECT_EQ(buf.data() + 307200, static_cast<const IRawVideoFrame&>(f).buffer(kUPlane));
  EXPECT_EQ(153600, f.allocated_size(kUPlane));
  EXPECT_EQ(kVideoNV21, f.raw_video_type());
  // A buffer shorter than the picture is refused rather than over-read.
  EXPECT_EQ(-1, f.WrapFrame(100, buf.data(), 640, 480, 640));
  EXPECT_EQ(-1, f.CreateFrame(100, buf.data(), 640, 480, 640));

  I420VideoFrame i420;
  ASSERT_EQ(0, i420.CreateEmptyFrame(4, 4, 4, 2, 2));
  NV21VideoFrame nv;
  EXPECT_EQ(-1, nv.CopyFrame(i420));
  YUY2VideoFrame yuy2;
  ASSERT_EQ(0, yuy2.CreateEmptyFrame(4, 4));
  EXPECT_EQ(-1, nv.CopyFrame(yuy2));
  // This copy works after the refused calls on f above, so they left it with planes to copy.
  EXPECT_EQ(0, nv.CopyFrame(f));
  std::unique_ptr<IRawVideoFrame> clone(nv.CloneFrame());
  ASSERT_NE(nullptr, clone);
  EXPECT_EQ(kVideoNV21, clone->raw_video_type());
}

// YUY2 is one packed plane of 2 bytes a pixel: 640 gives a stride of 1280 and 1280 * 480 = 614400
// bytes. Two pixels share their chroma, and the odd width 639 is refused. The three-plane
// CreateFrame is refused as well.
TEST(YUY2VideoFrameTest, Geometry) {
  YUY2VideoFrame f;
  EXPECT_EQ(-1, f.CreateEmptyFrame(639, 480));
  ASSERT_EQ(0, f.CreateEmptyFrame(640, 480));
  EXPECT_EQ(1280, f.stride(kYPlane));
  EXPECT_EQ(614400, f.allocated_size(kYPlane));
  uint8_t b[8] = {0};
  EXPECT_EQ(-1, f.CreateFrame(8, b, 4, b, 4, b, 2, 2, 4, 2, 2));
  EXPECT_EQ(kVideoYUY2, f.raw_video_type());
  EXPECT_TRUE(YUY2VideoFrame().IsZeroSize());
  EXPECT_EQ(nullptr, YUY2VideoFrame().CloneFrame());
}

// An NV12 request comes back reporting kVideoNV21, so callers cannot learn the requested chroma
// order from the frame. For types that make no frame, the out column is only a filler.
TEST(RawVideoFrameFactoryTest, ClassesByRawType) {
  struct Case {
    RawVideoType in;
    bool made;
    RawVideoType out;
  } cases[] = {
      {kVideoI420, true, kVideoI420}, {kVideoNV12, true, kVideoNV21}, {kVideoNV21, true, kVideoNV21},
      {kVideoYUY2, true, kVideoYUY2}, {kVideoARGB, false, kVideoI420}, {kVideoYV12, false, kVideoI420},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::unique_ptr<IRawVideoFrame> f(RawVideoFrameFactory::ConstructorRawVideoFrame(c.in, 16, 8));
    ASSERT_EQ(c.made, f != nullptr);
    if (!f) continue;
    EXPECT_EQ(c.out, f->raw_video_type());
    int aw = 0, ah = 0;
    f->get_align(aw, ah);
    EXPECT_EQ(16, aw);
    EXPECT_EQ(8, ah);
  }
  // A count of 0 still gives an array with one frame.
  IRawVideoFrame** one = RawVideoFrameFactory::ConstructorRawVideoFrame(kVideoI420, 0, 0, 0);
  ASSERT_NE(nullptr, one);
  ASSERT_NE(nullptr, one[0]);
  // Each frame is deleted on its own and the array with delete[], since freeing the array does not
  // free the frames.
  delete one[0];
  delete[] one;
  IRawVideoFrame** pool = RawVideoFrameFactory::ConstructorRawVideoFrame(kVideoNV21, 16, 16, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(kVideoNV21, pool[i]->raw_video_type());
    delete pool[i];
  }
  delete[] pool;
  EXPECT_EQ(nullptr, RawVideoFrameFactory::ConstructorRawVideoFrame(kVideoARGB, 0, 0, 3));
}

// Identify works out from the buffer size alone how many padding rows follow the luma. At width
// 1920 each padding row adds 1920 * 3 / 2 = 2880 bytes, so 2880 extra bytes mean 1081 luma rows,
// or 2075520 bytes, and a chroma plane of 1037760. One byte under the bare picture returns 1 and
// leaves the padding type at -1.
TEST(NvVideoDataFormatTest, DescribesDeviceBuffers) {
  std::vector<uint8_t> buf(1920 * 1088 * 3 / 2);
  struct Case {
    int size;
    int rc, padding, y_size, uv_size;
  } cases[] = {
      {1920 * 1080 * 3 / 2, 0, 0, 1920 * 1080, 1920 * 1080 / 2},
      {1920 * 1088 * 3 / 2, 0, 1, 1920 * 1088, 1920 * 1088 / 2},
      {1920 * 1080 * 3 / 2 - 1, 1, -1, 0, 0},
      // An odd number of padding rows: one here, and the chroma plane is
      // half the Y plane, half a row short of whole rows.
      {1920 * 1080 * 3 / 2 + 2880, 0, 1, 2075520, 1037760},
      {1920 * 1080 * 3 / 2 + 2880 * 3, 0, 1, 1920 * 1083, 1920 * 1083 / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    NvVideoDataFormat fmt;
    EXPECT_EQ(c.rc, fmt.Identify(buf.data(), c.size, 1920, 1080));
    EXPECT_EQ(c.padding, fmt.padding_type());
    EXPECT_EQ(c.y_size, fmt.PlaneSize(kYPlane));
    EXPECT_EQ(c.uv_size, fmt.PlaneSize(kUPlane));
    // The plane count is 2 even when identification failed, so it does not tell whether there is a
    // buffer.
    EXPECT_EQ(2, fmt.Planes());
    if (c.rc == 0) {
      EXPECT_EQ(buf.data() + c.y_size, fmt.Buffer(kUPlane));
      EXPECT_EQ(1920, fmt.StrideSize(kUPlane));
    } else {
      EXPECT_EQ(nullptr, fmt.Buffer(kYPlane));
    }
    EXPECT_EQ(nullptr, fmt.Buffer(kVPlane));
  }
  // Three padding rows of a 4 x 4 picture in 43 bytes: Y 28, chroma 14.
  NvVideoDataFormat odd;
  // The planes take 28 + 14 = 42 of the 43 bytes; rounding the chroma up to four whole rows would
  // need 44.
  ASSERT_EQ(0, odd.Identify(buf.data(), 4 * 7 + 4 * 4 - 1, 4, 4));
  EXPECT_EQ(4 * 7, odd.PlaneSize(kYPlane));
  EXPECT_EQ(4 * 7 / 2, odd.PlaneSize(kUPlane));
  // An odd width: the picture's chroma rows are whole pairs (4 bytes a row),
  // more than half the Y plane; the padding rows give way to them.
  for (int size : {3 * 4 + 4 * 2, 3 * 5 + 4 * 2, 3 * 6 + 4 * 2}) {
    SCOPED_TRACE(size);
    NvVideoDataFormat narrow;
    // In 23 bytes, five luma rows of 3 leave exactly the 8 chroma bytes needed, though half of 15
    // would give only 7.
    ASSERT_EQ(0, narrow.Identify(buf.data(), size, 3, 4));
    EXPECT_LE(narrow.PlaneSize(kYPlane) + narrow.PlaneSize(kUPlane), size);
    EXPECT_GE(narrow.PlaneSize(kUPlane), 4 * 2);
  }
  // This constructor identifies the buffer at once, without a separate call.
  NvVideoDataFormat ctor(buf.data(), 1920 * 1088 * 3 / 2, 1920, 1080);
  EXPECT_EQ(1920 * 1088, ctor.PlaneSize(kYPlane));
  // A type fixed beforehand is honoured.
  NvVideoDataFormat padded(NvVideoDataFormat::kPaddedRows);
  // A size with no room for padding fails when padding was demanded.
  EXPECT_EQ(1, padded.Identify(buf.data(), 1920 * 1080 * 3 / 2, 1920, 1080));
  NvVideoDataFormat none(NvVideoDataFormat::kNoPadding);
  // With no padding fixed, the larger buffer is accepted, but its luma is counted as 1080 rows,
  // not 1088.
  EXPECT_EQ(0, none.Identify(buf.data(), 1920 * 1088 * 3 / 2, 1920, 1080));
  EXPECT_EQ(1920 * 1080, none.PlaneSize(kYPlane));

  EXPECT_EQ(1920 * 8 * 3 / 2, NvVideoDataFormat::CalculatePaddingBytes(1920 * 1088 * 3 / 2, 1920, 1080));
  // The result is the whole luma height with padding, 1088, not the 8 padding rows.
  EXPECT_EQ(1088, NvVideoDataFormat::CalculatePaddingHeight(1920 * 1088 * 3 / 2, 1920));
  EXPECT_EQ(1376 * 768, NvVideoDataFormat::CalcPlaneSize(1366, 768, 16, 16, true));
  EXPECT_EQ(1376 * 384, NvVideoDataFormat::CalcPlaneSize(1366, 768, 16, 16, false));
  // An alignment of 0 means no rounding beyond whole chroma pairs and rows: 15x15 gives 8 rows of
  // 16 bytes. The last argument selects luma when true and chroma when false.
  EXPECT_EQ(16 * 8, NvVideoDataFormat::CalcPlaneSize(15, 15, 0, 0, false));
  EXPECT_EQ(0, NvVideoDataFormat::CalcPlaneSize(0, 768, 16, 16, true));
}

}  // namespace
}  // namespace webrtc
