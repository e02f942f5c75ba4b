/*
 * Copies pixels row by row between buffers of possibly different strides, and allocates and frees
 * the memory of frames that own theirs.
 */
#include "webrtc/modules/desktop_capture/desktop_frame.h"

#include <cstring>

namespace webrtc {

void DesktopFrame::CopyPixelsFrom(const uint8_t* src_buffer, int src_stride, const DesktopRect& dest_rect) {
  uint8_t* dest = GetFrameDataAtPos(dest_rect.top_left());
  // Just the rectangle's own bytes are copied, so the rest of each destination row is left alone.
  size_t row_bytes = static_cast<size_t>(dest_rect.width()) * kBytesPerPixel;
  for (int y = 0; y < dest_rect.height(); ++y) {
    std::memcpy(dest, src_buffer, row_bytes);
    src_buffer += src_stride;
    dest += stride_;
  }
}

void DesktopFrame::CopyPixelsFrom(const DesktopFrame& src_frame, const DesktopVector& src_pos,
                                  const DesktopRect& dest_rect) {
  CopyPixelsFrom(src_frame.GetFrameDataAtPos(src_pos), src_frame.stride(), dest_rect);
}

// The trailing parentheses zero the pixels. Rows are packed, with no padding between them.
BasicDesktopFrame::BasicDesktopFrame(DesktopSize size)
    : DesktopFrame(size, kBytesPerPixel * size.width(),
                   new uint8_t[static_cast<size_t>(kBytesPerPixel) * size.width() * size.height()](), nullptr) {}

BasicDesktopFrame::~BasicDesktopFrame() { delete[] data_; }

// The caller owns the copy. Its updated region starts out empty, because that isn't carried over.
DesktopFrame* BasicDesktopFrame::CopyOf(const DesktopFrame& frame) {
  DesktopFrame* copy = new BasicDesktopFrame(frame.size());
  copy->CopyPixelsFrom(frame, DesktopVector(), DesktopRect::MakeSize(frame.size()));
  copy->set_dpi(frame.dpi());
  copy->set_capture_time_ms(frame.capture_time_ms());
  return copy;
}

}  // namespace webrtc
