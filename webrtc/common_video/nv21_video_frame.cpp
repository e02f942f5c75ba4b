/*
 * Handles 4:2:0 frames with a Y plane and one plane of interleaved chroma, which is kept in
 * u_plane_; v_plane_ is not used here. The overloads with three planes or one contiguous buffer
 * reduce their arguments to the two-plane forms, which do the work. Creating copies the pixels
 * into the planes, while wrapping passes the caller's pointers on. Failed checks return -1.
 */
#include "webrtc/common_video/nv21_video_frame.h"

#include <climits>

namespace webrtc {

namespace {

// The last row counts only its picture bytes, so a buffer that ends without padding after that row
// is accepted.
int64_t MinPlaneBytes(int stride, int rows, int row_bytes) {
  return static_cast<int64_t>(stride) * (rows - 1) + row_bytes;
}

// The planar form of CreateFrame or WrapFrame, Y then interleaved chroma.
using PlanarForm = int (NV21VideoFrame::*)(int, const uint8_t*, int, const uint8_t*, int, int, int, int);

// One contiguous NV buffer: the Y rows of `width` bytes, then the chroma
// rows; checked, split and handed to `planar`.
int FromContiguous(NV21VideoFrame* frame, PlanarForm planar, int size, const uint8_t* buffer, int width, int height) {
  if (buffer == nullptr || width < 1 || height < 1) return -1;
  // A packed 4x4 picture needs 16 bytes of Y and 2 rows of 4 chroma bytes, 24 in all. At 5x5 the
  // chroma row grows to 6 bytes and there are 3 of them, so the need is 25 + 18 = 43.
  const int64_t size_y = static_cast<int64_t>(width) * height;
  const int64_t size_uv = static_cast<int64_t>(NvChromaRowBytes(width)) * NvChromaRows(height);
  if (size < size_y + size_uv) return -1;
  // The casts cannot truncate, because both parts together are no larger than size, which is an
  // int. Bytes beyond the picture are ignored.
  return (frame->*planar)(static_cast<int>(size_y), buffer, static_cast<int>(size_uv), buffer + size_y, width,
                          height, width, NvChromaRowBytes(width));
}

}  // namespace

int NV21VideoFrame::CheckDimensions(int width, int height, int stride_y, int stride_uv) const {
  if (width < 1 || height < 1 || stride_y < width || stride_uv < width) return -1;
  return 0;
}

int NV21VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_uv) {
  if (CheckDimensions(width, height, stride_y, stride_uv) < 0) return -1;
  // The caller's strides are only checked, not used: the real stride is the width passed through
  // AlignDimension. Code that fills the frame must therefore ask the frame for its stride instead
  // of assuming the one it passed in.
  const int64_t stride = AlignDimension(width, align_width_);
  const int64_t rows = AlignDimension(height, align_height_);
  const int64_t size_y = stride * rows;
  // Chroma keeps a whole row for an odd last picture row and a whole pair
  // for an odd last column, so readers of ceil(height / 2) rows of
  // ceil(width / 2) pairs stay inside the plane.
  if (size_y > INT_MAX || stride >= INT_MAX) return -1;
  // The test above refuses a stride of INT_MAX because rounding an odd stride up to whole pairs
  // adds one byte. A stride of 5 with 5 rows gives chroma rows of 6 bytes, 3 of them, 18 bytes in
  // total.
  const int64_t stride_c = NvChromaRowBytes(static_cast<int>(stride));
  const int64_t size_uv = stride_c * ((rows + 1) / 2);
  width_ = width;
  height_ = height;
  y_plane_.CreateEmptyPlane(static_cast<int>(size_y), static_cast<int>(stride), static_cast<int>(size_y));
  u_plane_.CreateEmptyPlane(static_cast<int>(size_uv), static_cast<int>(stride_c), static_cast<int>(size_uv));
  timestamp_ = 0;
  render_time_ms_ = 0;
  return 0;
}

// The U stride serves as the stride of the interleaved chroma, and the V stride is ignored.
int NV21VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int) {
  return CreateEmptyFrame(width, height, stride_y, stride_u);
}

int NV21VideoFrame::CreateEmptyFrame(int width, int height) { return CreateEmptyFrame(width, height, width, width); }

int NV21VideoFrame::CreateFrame(int size_y, const uint8_t* buffer_y, int size_uv, const uint8_t* buffer_uv,
                                int width, int height, int stride_y, int stride_uv) {
  if (size_y < 1 || size_uv < 1 || buffer_y == nullptr || buffer_uv == nullptr) return -1;
  if (CheckDimensions(width, height, stride_y, stride_uv) < 0) return -1;
  // Both planes must hold the whole picture: chroma rows of whole pairs.
  const int row_uv = NvChromaRowBytes(width);
  // CheckDimensions compares the chroma stride with the width alone, so an odd width needs this
  // second test: at width 5 it lets a stride of 5 through, while a row of three pairs takes 6
  // bytes.
  if (size_y < MinPlaneBytes(stride_y, height, width) || stride_uv < row_uv ||
      size_uv < MinPlaneBytes(stride_uv, NvChromaRows(height), row_uv)) {
    return -1;
  }
  if (y_plane_.Copy(size_y, stride_y, buffer_y) < 0 || u_plane_.Copy(size_uv, stride_uv, buffer_uv) < 0) return -1;
  // Times stay untouched here; CopyFrame sets them afterwards.
  width_ = width;
  height_ = height;
  return 0;
}

// Takes buffer_u as the interleaved chroma and ignores the V arguments, the U size and the U
// stride. Chroma is assumed to be half the Y size at the Y stride: 2073600 bytes of Y for
// 1920x1080 mean 1036800 of chroma.
int NV21VideoFrame::CreateFrame(int size_y, const uint8_t* buffer_y, int, const uint8_t* buffer_u, int,
                                const uint8_t*, int width, int height, int stride_y, int, int) {
  return CreateFrame(size_y, buffer_y, size_y / 2, buffer_u, width, height, stride_y, stride_y);
}

int NV21VideoFrame::CreateFrame(int size, const uint8_t* buffer, int width, int height, int) {
  // The PlanarForm parameter type selects the two-plane overload. The caller's last argument is
  // dropped, since rows are taken as packed.
  return FromContiguous(this, &NV21VideoFrame::CreateFrame, size, buffer, width, height);
}

int NV21VideoFrame::WrapFrame(int size_y, const uint8_t* buffer_y, int size_uv, const uint8_t* buffer_uv, int width,
                              int height, int stride_y, int stride_uv) {
  if (CheckDimensions(width, height, stride_y, stride_uv) < 0) return -1;
  y_plane_.CreatePlaneWithoutAlloc(size_y, stride_y, buffer_y);
  u_plane_.CreatePlaneWithoutAlloc(size_uv, stride_uv, buffer_uv);
  width_ = width;
  height_ = height;
  timestamp_ = 0;
  render_time_ms_ = 0;
  return 0;
}

// Reads its arguments by the same rule as the three-plane CreateFrame: chroma from buffer_u, half
// the Y size, at the Y stride.
int NV21VideoFrame::WrapFrame(int size_y, const uint8_t* buffer_y, int, const uint8_t* buffer_u, int,
                              const uint8_t*, int width, int height, int stride_y, int, int) {
  return WrapFrame(size_y, buffer_y, size_y / 2, buffer_u, width, height, stride_y, stride_y);
}

int NV21VideoFrame::WrapFrame(int size, const uint8_t* buffer, int width, int height, int) {
  return FromContiguous(this, &NV21VideoFrame::WrapFrame, size, buffer, width, height);
}

int NV21VideoFrame::CopyFrame(const IRawVideoFrame& source) {
  if (&source == this) return 0;
  // The source's U plane must already be interleaved. A planar source of width 640 with a U stride
  // of 320 fails the stride check, and this frame keeps its picture.
  const int rc = CreateFrame(source.allocated_size(kYPlane), source.buffer(kYPlane), source.allocated_size(kUPlane),
                             source.buffer(kUPlane), source.width(), source.height(), source.stride(kYPlane),
                             source.stride(kUPlane));
  if (rc < 0) return rc;
  CopyTimes(source);
  return 0;
}

IRawVideoFrame* NV21VideoFrame::CloneFrame() const { return CloneAs(*this); }

void NV21VideoFrame::SwapFrame(IRawVideoFrame* other) {
  if (other == nullptr || other == this) return;
  // Only the two planes in use change hands; v_plane_ stays with each frame.
  y_plane_.Swap(*other->GetPlane(kYPlane));
  u_plane_.Swap(*other->GetPlane(kUPlane));
  SwapAttributes(other);
}

}  // namespace webrtc
