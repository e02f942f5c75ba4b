#include "webrtc/common_video/nv_video_data_format.h"

#include <climits>

#include "webrtc/common_video/nv21_video_frame.h"

namespace webrtc {

NvVideoDataFormat::NvVideoDataFormat(const uint8_t* buffer, int buffer_size, int width, int height) {
  Identify(buffer, buffer_size, width, height);
}

namespace {

// Bytes of an NV picture whose Y plane has `y_rows` rows: the chroma plane
// follows with one row per two Y rows (rounded up), each row holding
// ceil(width / 2) whole pairs.
int64_t NvBytes(int width, int64_t y_rows) {
  return static_cast<int64_t>(width) * y_rows + static_cast<int64_t>(NvChromaRowBytes(width)) * ((y_rows + 1) / 2);
}

// Chroma bytes behind `y_rows` Y rows (padding rows included) of a picture
// `height` rows high: half the Y plane, and never less than the picture's
// own chroma rows (an odd width rounds its rows up to whole pairs).
int64_t NvChromaBytes(int width, int height, int64_t y_rows) {
  const int64_t half = static_cast<int64_t>(width) * y_rows / 2;
  const int64_t picture = static_cast<int64_t>(NvChromaRowBytes(width)) * NvChromaRows(height);
  return half > picture ? half : picture;
}

}  // namespace

void NvVideoDataFormat::SetLayout(const uint8_t* buffer, int width, int height, int y_rows) {
  width_ = width;
  height_ = height;
  y_stride_ = width;
  uv_stride_ = NvChromaRowBytes(width);
  y_size_ = width * y_rows;
  uv_size_ = static_cast<int>(NvChromaBytes(width, height, y_rows));
  y_buffer_ = buffer;
  uv_buffer_ = buffer + y_size_;
}

int NvVideoDataFormat::Identify(const uint8_t* buffer, int buffer_size, int width, int height) {
  planes_ = 2;
  if (buffer == nullptr || width < 1 || height < 1) return 1;
  const int64_t expected = NvBytes(width, height);
  if (buffer_size < expected || expected > INT_MAX) return 1;
  // Extra Y rows a larger buffer holds (two thirds of the extra bytes, in
  // rows); the chroma plane follows them, half the Y plane in size, so an
  // odd count of rows leaves it half a row short of whole rows: the
  // picture's own chroma rows still fit. Fewer rows only when even those
  // would not (an odd width).
  int extra_rows = static_cast<int>((2 * (buffer_size - expected)) / (3 * static_cast<int64_t>(width)));
  while (extra_rows > 0) {
    const int64_t y_rows = static_cast<int64_t>(height) + extra_rows;
    if (static_cast<int64_t>(width) * y_rows + NvChromaBytes(width, height, y_rows) <= buffer_size) break;
    --extra_rows;
  }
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
  return static_cast<int>(buffer_size - NvBytes(width, height));
}

int NvVideoDataFormat::CalculatePaddingHeight(int buffer_size, int width) {
  if (width == 0) return 0;
  return static_cast<int>((2 * static_cast<int64_t>(buffer_size)) / (3 * static_cast<int64_t>(width)));
}

int NvVideoDataFormat::CalcPlaneSize(int width, int height, int align_width, int align_height, bool y_plane) {
  if (width < 1 || height < 1) return 0;
  const int64_t stride = AlignDimension(width, align_width);
  const int64_t rows = AlignDimension(height, align_height);
  return static_cast<int>(y_plane ? stride * rows : NvChromaRowBytes(static_cast<int>(stride)) * ((rows + 1) / 2));
}

}  // namespace webrtc
