/*
 * Converts 32-bit B, G, R, A pictures to I420 with libyuv, and packs the planes into a buffer or
 * writes them to a file. A whole conversion sizes the frame; a region conversion then refreshes
 * parts of that same frame, so the whole one has to come first. Nothing is kept here between
 * calls: what carries over is the caller's frame.
 */
#include "kzpc/virtual_camera/i420_video_frame_tools.h"

#include <libyuv/convert.h>

#include <algorithm>

#include "kzpc/virtual_camera/cursor_packet.h"
#include "webrtc/common_video/webrtc_libyuv.h"

namespace webrtc {

int I420VideoFrameTools::ARGB2I420VideoFrame(const uint8_t* data, int width, int height, I420VideoFrame& frame,
                                             int stride) {
  if (data == nullptr || width <= 0 || height <= 0) return -1;
  // Chroma rounds up so that an odd last column or row still has a sample: width 641 gives 321.
  const int half = (width + 1) / 2;
  if (frame.CreateEmptyFrame(width, height, width, half, half) != 0) return -1;
  if (stride == 0) stride = width * 4;
  if (stride < width * 4) return -1;
  return libyuv::ARGBToI420(data, stride, frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                            frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane), width, height);
}

int I420VideoFrameTools::ARGBRegion2I420VideoFrame(const uint8_t* data, int width, int height, int stride,
                                                   const DesktopRegion& region, I420VideoFrame& frame) {
  if (data == nullptr || width <= 0 || height <= 0 || stride < width * 4) return -1;
  if (frame.width() != width || frame.height() != height) return -1;
  const int y_stride = frame.stride(kYPlane), u_stride = frame.stride(kUPlane), v_stride = frame.stride(kVPlane);
  uint8_t* const y_plane = frame.buffer(kYPlane);
  uint8_t* const u_plane = frame.buffer(kUPlane);
  uint8_t* const v_plane = frame.buffer(kVPlane);
  for (const DesktopRect& changed : region.rects()) {
    // Even left and top; the right and bottom round up to even unless the
    // picture ends first (an odd edge converts as in a whole conversion).
    const int left = std::max(0, changed.left()) & ~1;
    const int top = std::max(0, changed.top()) & ~1;
    // In a picture 641 wide, a change from x 3 to 10 becomes 2 to 10; one ending at 641 rounds to
    // 642 and is clipped back to 641.
    const int right = std::min(width, changed.right() + (changed.right() & 1));
    const int bottom = std::min(height, changed.bottom() + (changed.bottom() & 1));
    if (left >= right || top >= bottom) continue;
    // Widened to size_t before multiplying, so the offset is not computed in int. With left 2 and
    // top 4, luma starts at row 4, byte 2 and chroma at row 2, byte 1; halving is exact because
    // both are even.
    const size_t src = static_cast<size_t>(top) * stride + static_cast<size_t>(left) * 4;
    const size_t luma = static_cast<size_t>(top) * y_stride + left;
    const size_t u = static_cast<size_t>(top / 2) * u_stride + left / 2;
    const size_t v = static_cast<size_t>(top / 2) * v_stride + left / 2;
    if (libyuv::ARGBToI420(data + src, stride, y_plane + luma, y_stride, u_plane + u, u_stride, v_plane + v, v_stride,
                           right - left, bottom - top) != 0) {
      // Rectangles before this one are already converted, so after -1 the frame may mix old and
      // new content.
      return -1;
    }
  }
  return 0;
}

int I420VideoFrameTools::I420VideoFrame2Byte(const I420VideoFrame& frame, size_t size, uint8_t* buffer) {
  if (buffer == nullptr) return -1;
  int needed = CalcBufferSize(kI420, frame.width(), frame.height());
  if (needed < 0 || size < static_cast<size_t>(needed)) return -1;
  return ConvertFromI420(frame, kI420, 0, buffer);
}

int I420VideoFrameTools::I420VideoFrame2File(const I420VideoFrame& frame, FILE* file) {
  if (file == nullptr || frame.IsZeroSize()) return -1;
  // Lengths are stride times rows, so row padding would be written too. V goes out with U's
  // length, which relies on equal chroma strides, as ARGB2I420VideoFrame makes them.
  const int chroma_rows = (frame.height() + 1) / 2;
  return writeYuvData2File(file, frame.buffer(kYPlane), frame.buffer(kUPlane), frame.buffer(kVPlane),
                           frame.stride(kYPlane) * frame.height(), frame.stride(kUPlane) * chroma_rows);
}

// A short write shows as a total below y_length + 2 x uv_length; -1 is returned for a null file
// alone.
int writeYuvData2File(FILE* file, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_length,
                      int uv_length) {
  if (file == nullptr) return -1;
  size_t written = fwrite(y, 1, static_cast<size_t>(y_length), file);
  written += fwrite(u, 1, static_cast<size_t>(uv_length), file);
  written += fwrite(v, 1, static_cast<size_t>(uv_length), file);
  return static_cast<int>(written);
}

void brgb2rgba(const uint8_t* text, uint8_t* dst, int width, int height) { ::bgra2rgba(dst, text, width, height); }

}  // namespace webrtc
