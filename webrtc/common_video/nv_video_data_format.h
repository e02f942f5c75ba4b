// Description of an NV12/NV21 buffer received from a capture device: where
// the Y plane and the interleaved chroma plane lie and how large they are. It
// references the caller's buffer and owns nothing. Padding rows that a device
// adds below the picture are counted into the Y plane: two thirds of the
// bytes beyond the picture, in whole rows. The chroma plane follows the Y
// rows, half the Y plane in size (half a row short of whole rows for an odd
// row count), and never less than the picture's own chroma rows, each
// NvChromaRowBytes(width) bytes, so an odd height or width keeps its last
// chroma row and pair whole.
#ifndef WEBRTC_COMMON_VIDEO_NV_VIDEO_DATA_FORMAT_H_
#define WEBRTC_COMMON_VIDEO_NV_VIDEO_DATA_FORMAT_H_

#include "webrtc/common_video/plane.h"

namespace webrtc {

class NvVideoDataFormat {
 public:
  enum PaddingType : int32_t { kPaddingUnknown = -1, kNoPadding = 0, kPaddedRows = 1 };

  NvVideoDataFormat() = default;
  explicit NvVideoDataFormat(PaddingType padding) : padding_type_(padding) {}
  // Describes the buffer; a rejected buffer leaves the description empty.
  NvVideoDataFormat(const uint8_t* buffer, int buffer_size, int width, int height);
  virtual ~NvVideoDataFormat() = default;

  // Same on this object, honouring a padding type set beforehand. 0, or 1
  // when the buffer is rejected.
  int Identify(const uint8_t* buffer, int buffer_size, int width, int height);

  PaddingType padding_type() const { return padding_type_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Planes() const { return planes_; }
  int PlaneSize(PlaneType type) const;
  int StrideSize(PlaneType type) const;
  const uint8_t* Buffer(PlaneType type) const;

  static int CalculatePaddingBytes(int buffer_size, int width, int height);
  static int CalculatePaddingHeight(int buffer_size, int width);
  // Y plane (`y_plane` true) or chroma plane bytes of an aligned picture.
  static int CalcPlaneSize(int width, int height, int align_width, int align_height, bool y_plane);

 private:
  void SetLayout(const uint8_t* buffer, int width, int height, int y_rows);

  PaddingType padding_type_ = kPaddingUnknown;
  int width_ = 0;
  int height_ = 0;
  int planes_ = 2;
  const uint8_t* y_buffer_ = nullptr;
  const uint8_t* uv_buffer_ = nullptr;
  int y_size_ = 0;
  int uv_size_ = 0;
  int y_stride_ = 0;
  int uv_stride_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_VIDEO_NV_VIDEO_DATA_FORMAT_H_
