/*
 * Creates, wraps, copies and swaps packed 4:2:2 frames that keep their pixels in the Y plane
 * alone. Create and wrap calls check the dimensions before they change any member, so bad
 * dimensions leave the frame as it was. CopyFrame builds on CreateFrame and then adds the times,
 * while the multi-plane WrapFrame forms end in the single-buffer one.
 */
#include "webrtc/common_video/yuy2_video_frame.h"

#include <climits>

namespace webrtc {

int YUY2VideoFrame::CheckDimensions(int width, int height) const {
  if (width < 1 || height < 1 || (width & 1) != 0) return -1;
  return 0;
}

int YUY2VideoFrame::CreateEmptyFrame(int width, int height) {
  // The width limit keeps 16 * width + 31 in StrideFor within int: the largest even width let
  // through, 134217726, gives exactly INT_MAX.
  if (CheckDimensions(width, height) < 0 || width > INT_MAX / 16) return -1;
  const int stride = StrideFor(width);
  // Multiplied in 64 bits so that a size too large for int is refused, not wrapped.
  const int64_t size = static_cast<int64_t>(stride) * height;
  if (size > INT_MAX) return -1;
  width_ = width;
  height_ = height;
  y_plane_.CreateEmptyPlane(static_cast<int>(size), stride, static_cast<int>(size));
  timestamp_ = 0;
  render_time_ms_ = 0;
  return 0;
}

int YUY2VideoFrame::CreateFrame(int size, const uint8_t* buffer, int width, int height, int stride) {
  if (CheckDimensions(width, height) < 0 || buffer == nullptr || size < 1) return -1;
  // Copied before the new dimensions are stored, so a failed copy leaves width_ and height_
  // unchanged. The times are not touched here.
  if (y_plane_.Copy(size, stride, buffer) < 0) return -1;
  width_ = width;
  height_ = height;
  return 0;
}

int YUY2VideoFrame::WrapFrame(int size, const uint8_t* buffer, int width, int height, int stride) {
  if (CheckDimensions(width, height) < 0) return -1;
  y_plane_.CreatePlaneWithoutAlloc(size, stride, buffer);
  width_ = width;
  height_ = height;
  timestamp_ = 0;
  render_time_ms_ = 0;
  return 0;
}

int YUY2VideoFrame::WrapFrame(int, const uint8_t* buffer_y, int, const uint8_t*, int, const uint8_t*, int width,
                              int height, int, int, int) {
  if (CheckDimensions(width, height) < 0 || width > INT_MAX / 16) return -1;
  // The sizes and strides passed in are ignored: a 640x480 frame gets stride 1280 and size 614400.
  const int stride = StrideFor(width);
  return WrapFrame(stride * height, buffer_y, width, height, stride);
}

int YUY2VideoFrame::WrapFrame(int, const uint8_t* buffer_y, int, const uint8_t*, int width, int height, int, int) {
  if (CheckDimensions(width, height) < 0 || width > INT_MAX / 16) return -1;
  const int stride = StrideFor(width);
  return WrapFrame(stride * height, buffer_y, width, height, stride);
}

int YUY2VideoFrame::CopyFrame(const IRawVideoFrame& source) {
  if (&source == this) return 0;
  const int rc = CreateFrame(source.allocated_size(kYPlane), source.buffer(kYPlane), source.width(), source.height(),
                             source.stride(kYPlane));
  if (rc < 0) return rc;
  CopyTimes(source);
  return 0;
}

IRawVideoFrame* YUY2VideoFrame::CloneFrame() const { return CloneAs(*this); }

void YUY2VideoFrame::SwapFrame(IRawVideoFrame* other) {
  if (other == nullptr || other == this) return;
  y_plane_.Swap(*other->GetPlane(kYPlane));
  SwapAttributes(other);
}

}  // namespace webrtc
