// Conversions between captured 32-bit B, G, R, A pictures, I420 frames and
// contiguous I420 buffers. Stateless; any thread.
#ifndef KZPC_VIRTUAL_CAMERA_I420_VIDEO_FRAME_TOOLS_H_
#define KZPC_VIRTUAL_CAMERA_I420_VIDEO_FRAME_TOOLS_H_

#include <cstdint>
#include <cstdio>

#include "webrtc/common_video/i420_video_frame.h"

namespace webrtc {

class I420VideoFrameTools {
 public:
  // Fills `frame` (sized width x height, chroma strides (width + 1) / 2) from
  // B, G, R, A pixels whose rows are `stride` bytes apart (width x 4 when 0).
  // 0, or -1 for no data or a bad size.
  static int ARGB2I420VideoFrame(const uint8_t* data, int width, int height, I420VideoFrame& frame, int stride = 0);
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
