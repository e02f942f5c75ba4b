// Packed 4:2:2 frame (raw type 2) in the Y plane only, two bytes per pixel;
// the width must be even. Threading and ownership as IRawVideoFrame.
#ifndef WEBRTC_COMMON_VIDEO_YUY2_VIDEO_FRAME_H_
#define WEBRTC_COMMON_VIDEO_YUY2_VIDEO_FRAME_H_

#include "webrtc/common_video/raw_video_frame.h"

namespace webrtc {

// Adapts the general multi-plane frame interface to a format with one plane. The overloads that
// take strides or chroma planes either drop the extra arguments or refuse the call, and the
// accessors forward to the base class's plane helpers. Since the width is even, StrideFor gives
// exactly twice the width.
class YUY2VideoFrame : public IRawVideoFrame {
 public:
  YUY2VideoFrame() : IRawVideoFrame(kVideoYUY2, 0, 0) {}
  YUY2VideoFrame(int align_width, int align_height) : IRawVideoFrame(kVideoYUY2, align_width, align_height) {}

  // Twice the width rounded up to a multiple of 4.
  static int StrideFor(int width) { return ((16 * width + 31) >> 3) & ~3; }

  // The strides are dropped, because the two-size form derives its own from the width.
  int CreateEmptyFrame(int width, int height, int, int, int) override { return CreateEmptyFrame(width, height); }
  int CreateEmptyFrame(int width, int height, int, int) override { return CreateEmptyFrame(width, height); }
  int CreateEmptyFrame(int width, int height) override;
  // Separate chroma planes have no place in a packed frame, so both multi-plane forms fail without
  // touching it. The matching WrapFrame forms accept the call but use only the first buffer.
  int CreateFrame(int, const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, int, int, int, int) override {
    return -1;
  }
  int CreateFrame(int, const uint8_t*, int, const uint8_t*, int, int, int, int) override { return -1; }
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
  bool IsZeroSize() const override { return y_plane_.IsZeroSize(); }
  // Resets the plane alone; width_ and height_ are not cleared here.
  void ResetSize() override { y_plane_.ResetSize(); }

  // Returns 0 when both sizes are at least 1 and the width is even, else -1: 640x480 passes,
  // 641x480 does not. There is no upper bound, so callers that need StrideFor limit the width
  // first.
  int CheckDimensions(int width, int height) const;
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_VIDEO_YUY2_VIDEO_FRAME_H_
