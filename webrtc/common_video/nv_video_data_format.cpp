#include "webrtc/common_video/nv_video_data_format.h"

#include <climits>

#include "webrtc/common_video/raw_video_frame.h"

namespace webrtc {

NvVideoDataFormat::NvVideoDataFormat(const uint8_t* buffer, int buffer_size, int width, int height) {
  Identify(buffer, buffer_size, width, height);
}

void NvVideoDataFormat::SetLayout(const uint8_t* buffer, int width, int height, int y_rows) {
  width_ = width;
  height_ = height;
  y_stride_ = width;
  uv_stride_ = width;
  y_size_ = width * y_rows;
  uv_size_ = y_size_ / 2;
  y_buffer_ = buffer;
  uv_buffer_ = buffer + y_size_;
}

int NvVideoDataFormat::Identify(const uint8_t* buffer, int buffer_size, int width, int height) {
  planes_ = 2;
  if (buffer == nullptr || width < 1 || height < 1) return 1;
  const int64_t expected = (3 * static_cast<int64_t>(width) * height) >> 1;
  if (buffer_size < expected || expected > INT_MAX) return 1;
  // Extra Y rows a larger buffer holds; the chroma plane follows them.
  const int extra_rows = static_cast<int>((2 * (buffer_size - expected)) / (3 * static_cast<int64_t>(width)));
  switch (padding_type_) {
    case kPaddingUnknown:
      if (buffer_size == expected) {
        padding_type_ = kNoPadding;
        SetLayout(buffer, width, height, height);
      } else {
        padding_type_ = kPaddedRows;
        SetLayout(buffer, width, height, height + extra_rows);
      }
      return 0;
    case kNoPadding:
      SetLayout(buffer, width, height, height);
      return 0;
    case kPaddedRows:
      if (buffer_size <= expected) return 1;
      SetLayout(buffer, width, height, height + extra_rows);
      return 0;
    default:
      if (buffer_size <= expected) return 1;
      SetLayout(buffer, width, height, height);
      return 0;
  }
}

int NvVideoDataFormat::PlaneSize(PlaneType type) const {
  return type == kYPlane ? y_size_ : type == kUPlane ? uv_size_ : 0;
}

int NvVideoDataFormat::StrideSize(PlaneType type) const {
  return type == kYPlane ? y_stride_ : type == kUPlane ? uv_stride_ : 0;
}

const uint8_t* NvVideoDataFormat::Buffer(PlaneType type) const {
  return type == kYPlane ? y_buffer_ : type == kUPlane ? uv_buffer_ : nullptr;
}

int NvVideoDataFormat::CalculatePaddingBytes(int buffer_size, int width, int height) {
  return static_cast<int>(buffer_size - ((3 * static_cast<int64_t>(width) * height) >> 1));
}

int NvVideoDataFormat::CalculatePaddingHeight(int buffer_size, int width) {
  if (width == 0) return 0;
  return static_cast<int>((2 * static_cast<int64_t>(buffer_size)) / (3 * static_cast<int64_t>(width)));
}

int NvVideoDataFormat::CalcPlaneSize(int width, int height, int align_width, int align_height, bool y_plane) {
  if (width < 1 || height < 1) return 0;
  const int64_t size = AlignDimension(width, align_width) * AlignDimension(height, align_height);
  return static_cast<int>(y_plane ? size : size >> 1);
}

}  // namespace webrtc
