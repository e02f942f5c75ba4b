// Denoiser of the video processing module: smooths a raw frame in place,
// luma with an edge-preserving 3x3 bilateral filter, chroma with a fixed 5x5
// weighted average (planar I420 chroma, or the interleaved chroma of NV12 and
// NV21 component by component). Rows are read with the planes' strides.
// YUY2 frames (packed, no chroma planes) are left unchanged; other raw types
// get the luma step on plane 0.
//
// Filters run row by row from the top, left to right: a pixel's upper
// neighbours are already filtered; a group of eight computes its outputs from
// the plane as it was before the group and writes them together.
// No state beyond the id; not thread-safe (used under the module lock).
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_DENOISING_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_DENOISING_H_

#include "webrtc/common_video/raw_video_frame.h"

namespace webrtc {

class VPMDenoising {
 public:
  VPMDenoising() = default;

  int32_t ChangeUniqueId(int32_t id) {
    id_ = id;
    return 0;
  }
  void Reset() {}
  // 0, or -1 for a zero-size frame or planes smaller than their sizes say.
  int32_t ProcessFrame(IRawVideoFrame* frame);

  static void BilateralDenoiseLuma(uint8_t* plane, int width, int height, int pitch);
  static void BilateralLumaFilter8_c(uint8_t* pixels, int pitch);
  static void WaverageDenoiseChroma(uint8_t* plane, int width, int height, int pitch);
  static void WaverageChromaFilter8_c(uint8_t* pixels, int pitch);
  // `pairs` U/V pairs per row, rows `pitch` bytes apart.
  static void WaverageDenoiseChroma_UV(uint8_t* plane, int pairs, int height, int pitch);
  static void WaverageChromaFilter8_c_UV(uint8_t* pixels, int pitch);
  // `step` is the distance of horizontal neighbours: 1 planar, 2 interleaved.
  static void Gauss3x3Filter(uint8_t* pixel, int pitch, int step = 1);
  static void Gauss3x3Filter_UV(uint8_t* pixel, int pitch) { Gauss3x3Filter(pixel, pitch, 2); }

 private:
  int32_t id_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_DENOISING_H_
