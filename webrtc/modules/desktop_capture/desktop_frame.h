// A captured desktop picture: 32-bit pixels stored B, G, R, A, rows `stride`
// bytes apart.
//
// DesktopFrame does not own its pixels; BasicDesktopFrame does. Frames are
// handed over by pointer and deleted by whoever holds them last (the capture
// callback). Not thread-safe; one thread at a time.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_FRAME_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_FRAME_H_

#include <cstdint>

#include "webrtc/modules/desktop_capture/desktop_geometry.h"

namespace webrtc {

// Memory shared with another process; captures here never use it.
class SharedMemory {
 public:
  virtual ~SharedMemory() = default;
};

class DesktopFrame {
 public:
  static const int kBytesPerPixel = 4;

  virtual ~DesktopFrame() = default;

  const DesktopSize& size() const { return size_; }
  int stride() const { return stride_; }
  uint8_t* data() const { return data_; }
  SharedMemory* shared_memory() const { return shared_memory_; }

  const DesktopRegion& updated_region() const { return updated_region_; }
  DesktopRegion* mutable_updated_region() { return &updated_region_; }
  const DesktopVector& dpi() const { return dpi_; }
  void set_dpi(const DesktopVector& dpi) { dpi_ = dpi; }
  int64_t capture_time_ms() const { return capture_time_ms_; }
  void set_capture_time_ms(int64_t ms) { capture_time_ms_ = ms; }

  // Copies `dest_rect`'s pixels from `src_buffer` (rows `src_stride` apart,
  // starting at the rectangle's first pixel) into this frame.
  void CopyPixelsFrom(const uint8_t* src_buffer, int src_stride, const DesktopRect& dest_rect);
  // Copies the pixels of `src_frame` at `src_pos` into `dest_rect` of this frame.
  void CopyPixelsFrom(const DesktopFrame& src_frame, const DesktopVector& src_pos, const DesktopRect& dest_rect);

  uint8_t* GetFrameDataAtPos(const DesktopVector& pos) const {
    return data_ + stride_ * pos.y() + kBytesPerPixel * pos.x();
  }

 protected:
  DesktopFrame(DesktopSize size, int stride, uint8_t* data, SharedMemory* shared_memory)
      : size_(size), stride_(stride), data_(data), shared_memory_(shared_memory) {}

  DesktopSize size_;
  int stride_;
  uint8_t* data_;
  SharedMemory* shared_memory_;

 private:
  DesktopRegion updated_region_;
  DesktopVector dpi_;
  int64_t capture_time_ms_ = 0;

  DesktopFrame(const DesktopFrame&) = delete;
  DesktopFrame& operator=(const DesktopFrame&) = delete;
};

// A frame that owns its pixel memory.
class BasicDesktopFrame : public DesktopFrame {
 public:
  explicit BasicDesktopFrame(DesktopSize size);
  ~BasicDesktopFrame() override;
  static DesktopFrame* CopyOf(const DesktopFrame& frame);
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_FRAME_H_
