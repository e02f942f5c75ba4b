// Conversions between captured 32-bit B, G, R, A pictures, I420 frames and
// contiguous I420 buffers. Stateless; any thread.
#ifndef KZPC_VIRTUAL_CAMERA_I420_VIDEO_FRAME_TOOLS_H_
#define KZPC_VIRTUAL_CAMERA_I420_VIDEO_FRAME_TOOLS_H_

#include <cstdint>
#include <cstdio>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/desktop_capture/desktop_geometry.h"

namespace webrtc {

class I420VideoFrameTools {
 public:
  // Fills `frame` (sized width x height, chroma strides (width + 1) / 2) from
  // B, G, R, A pixels whose rows are `stride` bytes apart (width x 4 when 0).
  // 0, or -1 for no data or a bad size.
  static int ARGB2I420VideoFrame(const uint8_t* data, int width, int height, I420VideoFrame& frame, int stride = 0);
  // Converts only `region` of the picture into `frame`, which must hold an
  // earlier conversion of a picture of the same size (as made above). Each
  // rectangle is widened to even x and y (chroma covers 2 x 2 pixels) and
  // clipped to the picture, so the result equals a whole conversion when the
  // picture changed only within `region`. 0, or -1 for no data, a bad size or
  // a frame of another size.
  static int ARGBRegion2I420VideoFrame(const uint8_t* data, int width, int height, int stride,
                                       const DesktopRegion& region, I420VideoFrame& frame);
  // Writes Y, U and V back to back into `buffer` of `size` bytes; -1 when it
  // does not fit.
  static int I420VideoFrame2Byte(const I420VideoFrame& frame, size_t size, uint8_t* buffer);
  // Writes the planes to `file`; the bytes written, or -1.
  static int I420VideoFrame2File(const I420VideoFrame& frame, FILE* file);
};

int writeYuvData2File(FILE* file, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_length,
                      int uv_length);
void brgb2rgba(const uint8_t* text, uint8_t* dst, int width, int height);

}  // namespace webrtc

#endif  // KZPC_VIRTUAL_CAMERA_I420_VIDEO_FRAME_TOOLS_H_
