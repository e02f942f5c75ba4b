/*
 * Fills, wraps, copies and swaps planar 4:2:0 frames held as three separate planes. The create and
 * wrap calls check dimensions, strides and plane sizes before they touch a plane. CreateFrame
 * copies the caller's bytes into the planes, while WrapFrame hands the caller's pointers to them.
 * CopyFrame goes through CreateFrame, so a source frame meets the same checks as raw buffers, and
 * then takes over the source's times.
 */
#include "webrtc/common_video/i420_video_frame.h"

#include <climits>

namespace webrtc {

namespace {

// Bytes a plane of `rows` rows needs to hold rows of `row_bytes` at `stride`.
int64_t MinPlaneBytes(int stride, int rows, int row_bytes) {
  // The last row needs only its picture bytes, not a full stride. With stride 1920, 1080 rows and
  // 1910 bytes per row this gives 1920 * 1079 + 1910 = 2073590, ten less than stride times rows.
  // The cast comes first so that the product is formed in 64 bits.
  return static_cast<int64_t>(stride) * (rows - 1) + row_bytes;
}

bool FitsInt(int64_t v) { return v <= INT_MAX; }

}  // namespace

int I420VideoFrame::CheckDimensions(int width, int height, int stride_y, int stride_u, int stride_v) {
  // Chroma width rounds up, so a 5-pixel row needs 3 chroma bytes. Because width must be at least
  // 1, the stride comparisons also turn away zero and negative strides.
  const int half_width = (width + 1) / 2;
  if (width < 1 || height < 1 || stride_y < width || stride_u < half_width || stride_v < half_width) return -1;
  return 0;
}

int I420VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v) {
  if (CheckDimensions(width, height, stride_y, stride_u, stride_v) < 0) return -1;
  const int half_height = (height + 1) / 2;
  const int64_t size_y = static_cast<int64_t>(stride_y) * height;
  const int64_t size_u = static_cast<int64_t>(stride_u) * half_height;
  const int64_t size_v = static_cast<int64_t>(stride_v) * half_height;
  // All three sizes are checked before any member changes, so a refused size leaves the old
  // picture in place. Planes take sizes as int, hence the limit.
  if (!FitsInt(size_y) || !FitsInt(size_u) || !FitsInt(size_v)) return -1;
  width_ = width;
  height_ = height;
  y_plane_.CreateEmptyPlane(static_cast<int>(size_y), stride_y, static_cast<int>(size_y));
  u_plane_.CreateEmptyPlane(static_cast<int>(size_u), stride_u, static_cast<int>(size_u));
  v_plane_.CreateEmptyPlane(static_cast<int>(size_v), stride_v, static_cast<int>(size_v));
  timestamp_ = 0;
  render_time_ms_ = 0;
  return 0;
}

int I420VideoFrame::CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u,
                                int size_v, const uint8_t* buffer_v, int width, int height, int stride_y,
                                int stride_u, int stride_v) {
  if (size_y < 1 || size_u < 1 || size_v < 1) return -1;
  if (buffer_y == nullptr || buffer_u == nullptr || buffer_v == nullptr) return -1;
  if (CheckDimensions(width, height, stride_y, stride_u, stride_v) < 0) return -1;
  // Planes smaller than the picture would be read past by every consumer.
  const int half_height = (height + 1) / 2, half_width = (width + 1) / 2;
  // For a 5x5 picture with strides 5, 3 and 3, Y needs 25 bytes and U and V need 9 each, three
  // rows of three.
  if (size_y < MinPlaneBytes(stride_y, height, width) || size_u < MinPlaneBytes(stride_u, half_height, half_width) ||
      size_v < MinPlaneBytes(stride_v, half_height, half_width)) {
    return -1;
  }
  if (y_plane_.Copy(size_y, stride_y, buffer_y) < 0 || u_plane_.Copy(size_u, stride_u, buffer_u) < 0 ||
      v_plane_.Copy(size_v, stride_v, buffer_v) < 0) {
    return -1;
  }
  // The timestamp and render time are left as they were, unlike in CreateEmptyFrame and WrapFrame,
  // which zero them. A caller that reuses a frame must set them itself, as CopyFrame does.
  width_ = width;
  height_ = height;
  return 0;
}

int I420VideoFrame::WrapFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u, int size_v,
                              const uint8_t* buffer_v, int width, int height, int stride_y, int stride_u,
                              int stride_v) {
  if (CheckDimensions(width, height, stride_y, stride_u, stride_v) < 0) return -1;
  const int half_height = (height + 1) / 2, half_width = (width + 1) / 2;
  // No separate test for sizes below 1 is needed here, since MinPlaneBytes is at least one row of
  // one byte once the dimensions have passed.
  if (buffer_y == nullptr || buffer_u == nullptr || buffer_v == nullptr ||
      size_y < MinPlaneBytes(stride_y, height, width) || size_u < MinPlaneBytes(stride_u, half_height, half_width) ||
      size_v < MinPlaneBytes(stride_v, half_height, half_width)) {
    return -1;
  }
  y_plane_.CreatePlaneWithoutAlloc(size_y, stride_y, buffer_y);
  u_plane_.CreatePlaneWithoutAlloc(size_u, stride_u, buffer_u);
  v_plane_.CreatePlaneWithoutAlloc(size_v, stride_v, buffer_v);
  width_ = width;
  height_ = height;
  timestamp_ = 0;
  render_time_ms_ = 0;
  return 0;
}

int I420VideoFrame::CopyFrame(const IRawVideoFrame& source) {
  if (&source == this) return 0;
  // A source that reports no bytes for one of its planes, V included, is refused by CreateFrame's
  // size test before this frame changes.
  const int rc = CreateFrame(source.allocated_size(kYPlane), source.buffer(kYPlane), source.allocated_size(kUPlane),
                             source.buffer(kUPlane), source.allocated_size(kVPlane), source.buffer(kVPlane),
                             source.width(), source.height(), source.stride(kYPlane), source.stride(kUPlane),
                             source.stride(kVPlane));
  if (rc < 0) return rc;
  CopyTimes(source);
  return 0;
}

IRawVideoFrame* I420VideoFrame::CloneFrame() const { return CloneAs(*this); }

void I420VideoFrame::SwapFrame(IRawVideoFrame* other) {
  if (other == nullptr || other == this) return;
  // Only the planes are exchanged here. Width and height must follow them, or the sizes would no
  // longer describe the pixels, and that is left to SwapAttributes.
  y_plane_.Swap(*other->GetPlane(kYPlane));
  u_plane_.Swap(*other->GetPlane(kUPlane));
  v_plane_.Swap(*other->GetPlane(kVPlane));
  SwapAttributes(other);
}

bool I420VideoFrame::IsZeroSize() const {
  return y_plane_.IsZeroSize() && u_plane_.IsZeroSize() && v_plane_.IsZeroSize();
}

// Width, height and times keep their values, so after this call IsZeroSize, not width(), tells
// whether the planes hold a picture.
void I420VideoFrame::ResetSize() {
  y_plane_.ResetSize();
  u_plane_.ResetSize();
  v_plane_.ResetSize();
}

}  // namespace webrtc
