// Frame of a Y plane and one plane of interleaved chroma pairs (raw type 12,
// also when it holds NV12; the pair order is not interpreted). The chroma
// plane has one row per two picture rows, rounded up, each holding
// ceil(width / 2) whole pairs (as wide as a Y row for an even width, one
// byte wider for an odd one). Only capture devices that deliver NV12/NV21
// produce these. Threading and ownership as IRawVideoFrame.
#ifndef WEBRTC_COMMON_VIDEO_NV21_VIDEO_FRAME_H_
#define WEBRTC_COMMON_VIDEO_NV21_VIDEO_FRAME_H_

#include "webrtc/common_video/raw_video_frame.h"

namespace webrtc {

// Bytes of one interleaved chroma row of a picture `width` wide, and the
// number of chroma rows of one `height` high.
inline int NvChromaRowBytes(int width) { return (width + 1) & ~1; }
inline int NvChromaRows(int height) { return (height + 1) / 2; }

class NV21VideoFrame : public IRawVideoFrame {
 public:
  NV21VideoFrame() : IRawVideoFrame(kVideoNV21, 0, 0) {}
  // Alignment applied by CreateEmptyFrame, not a picture size.
  NV21VideoFrame(int align_width, int align_height) : IRawVideoFrame(kVideoNV21, align_width, align_height) {}

  int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v) override;
  int CreateEmptyFrame(int width, int height, int stride_y, int stride_uv) override;
  int CreateEmptyFrame(int width, int height) override;
  int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u, int size_v,
                  const uint8_t* buffer_v, int width, int height, int stride_y, int stride_u, int stride_v) override;
  int CreateFrame(int size_y, const uint8_t* buffer_y, int size_uv, const uint8_t* buffer_uv, int width, int height,
                  int stride_y, int stride_uv) override;
  int CreateFrame(int size, const uint8_t* buffer, int width, int height, int stride) override;
  int WrapFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u, int size_v,
                const uint8_t* buffer_v, int width, int height, int stride_y, int stride_u, int stride_v) override;
  int WrapFrame(int size_y, const uint8_t* buffer_y, int size_uv, const uint8_t* buffer_uv, int width, int height,
                int stride_y, int stride_uv) override;
  int WrapFrame(int size, const uint8_t* buffer, int width, int height, int stride) override;

  int CopyFrame(const IRawVideoFrame& source) override;
  IRawVideoFrame* CloneFrame() const override;
  void SwapFrame(IRawVideoFrame* other) override;

  uint8_t* buffer(PlaneType type) override { return PlaneBuffer(type); }
  const uint8_t* buffer(PlaneType type) const override { return PlaneBuffer(type); }
  int allocated_size(PlaneType type) const override { return PlaneAllocatedSize(type); }
  int stride(PlaneType type) const override { return PlaneStride(type); }
  bool IsZeroSize() const override { return y_plane_.IsZeroSize() && u_plane_.IsZeroSize(); }
  void ResetSize() override {
    y_plane_.ResetSize();
    u_plane_.ResetSize();
  }

  int CheckDimensions(int width, int height, int stride_y, int stride_uv) const;
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_VIDEO_NV21_VIDEO_FRAME_H_
