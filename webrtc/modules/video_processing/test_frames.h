// Picture helpers for the video processing tests.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_TEST_FRAMES_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_TEST_FRAMES_H_

#include <cmath>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/nv21_video_frame.h"

namespace webrtc {
namespace test {

// Smooth, textured content (scaling artefacts stay small) with a per-plane salt.
inline uint8_t SceneValue(int x, int y, int salt) {
  const double v = 128 + 60 * std::sin((x + salt) * 0.013) * std::cos(y * 0.017) + 30 * std::sin((x + 2 * y) * 0.05);
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void FillPlane(IRawVideoFrame& frame, PlaneType plane, int width, int height, int salt) {
  uint8_t* data = frame.buffer(plane);
  const int stride = frame.stride(plane);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) data[y * stride + x] = SceneValue(x, y, salt);
}

// An I420 frame of the given size with stride = width, filled with the scene.
inline void MakeI420(I420VideoFrame& frame, int width, int height, int salt = 0) {
  const int half = (width + 1) / 2;
  frame.CreateEmptyFrame(width, height, width, half, half);
  FillPlane(frame, kYPlane, width, height, salt);
  FillPlane(frame, kUPlane, half, (height + 1) / 2, salt + 40);
  FillPlane(frame, kVPlane, half, (height + 1) / 2, salt + 80);
}

inline uint8_t At(const IRawVideoFrame& frame, PlaneType plane, int x, int y) {
  return frame.buffer(plane)[y * frame.stride(plane) + x];
}

}  // namespace test
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_TEST_FRAMES_H_
