// Planar 4:2:0 frame (raw type 0): Y at full size, U and V at half width and
// half height (rounded up). The frame class of the projection road. On -1 a
// frame is unchanged. Threading and ownership as IRawVideoFrame.
#ifndef WEBRTC_COMMON_VIDEO_I420_VIDEO_FRAME_H_
#define WEBRTC_COMMON_VIDEO_I420_VIDEO_FRAME_H_

#include "webrtc/common_video/raw_video_frame.h"

namespace webrtc {

class I420VideoFrame : public IRawVideoFrame {
 public:
  I420VideoFrame() : IRawVideoFrame(kVideoI420, 0, 0) {}
  // Alignment (stored, not used by this class), not a picture size.
  I420VideoFrame(int align_width, int align_height) : IRawVideoFrame(kVideoI420, align_width, align_height) {}

  int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v) override;
  int CreateEmptyFrame(int, int, int, int) override { return -1; }
  int CreateEmptyFrame(int, int) override { return -1; }
  int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u, int size_v,
                  const uint8_t* buffer_v, int width, int height, int stride_y, int stride_u, int stride_v) override;
  int CreateFrame(int, const uint8_t*, int, const uint8_t*, int, int, int, int) override { return -1; }
  int CreateFrame(int, const uint8_t*, int, int, int) override { return -1; }
  int WrapFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u, int size_v,
                const uint8_t* buffer_v, int width, int height, int stride_y, int stride_u, int stride_v) override;
  int WrapFrame(int, const uint8_t*, int, const uint8_t*, int, int, int, int) override { return -1; }
  int WrapFrame(int, const uint8_t*, int, int, int) override { return -1; }

  int CopyFrame(const IRawVideoFrame& source) override;
  IRawVideoFrame* CloneFrame() const override;
  void SwapFrame(IRawVideoFrame* other) override;

  uint8_t* buffer(PlaneType type) override { return PlaneBuffer(type); }
  const uint8_t* buffer(PlaneType type) const override { return PlaneBuffer(type); }
  int allocated_size(PlaneType type) const override { return PlaneAllocatedSize(type); }
  int stride(PlaneType type) const override { return PlaneStride(type); }
  bool IsZeroSize() const override;
  void ResetSize() override;

  // -1 when a size is below 1 or a stride narrower than its plane's row.
  virtual int CheckDimensions(int width, int height, int stride_y, int stride_u, int stride_v);
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_VIDEO_I420_VIDEO_FRAME_H_
