// The video processing module's frame adjustments beside pre-processing:
// brightness detection and deflickering on a frame's luma statistics, and
// colour enhancement of the chroma. Not used on the projection road.
//
// Brightness detection: of the sampled luma in the statistics' histogram,
// 3/4 or more below 40 is a dark warning, 3/4 or more above 220 a bright
// warning.
// Deflickering: the luma deciles of the last (up to) 8 frames are averaged;
// the frame's luma is mapped piecewise linearly from its own deciles to that
// average (0 and 255 stay), which evens out brightness that pulses from frame
// to frame. A frame whose mean is more than 24 away from the recent frames'
// mean starts a new scene (history cleared, frame unchanged).
// Colour enhancement: every chroma sample moves away from 128 by a quarter
// of its distance, clamped to 16..240 (more saturated colours).
//
// Not thread-safe: used under the module lock. Rows are read with strides.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_FRAME_ADJUSTMENTS_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_FRAME_ADJUSTMENTS_H_

#include <deque>

#include "webrtc/modules/video_processing/video_processing.h"

namespace webrtc {

class VPMBrightnessDetection {
 public:
  void ChangeUniqueId(int32_t id) { id_ = id; }
  void Reset() {}
  // VideoProcessingModule::kNoWarning, kDarkWarning or kBrightWarning; -3
  // for a zero-size frame or statistics that are not valid.
  int32_t DetectFrame(const IRawVideoFrame& frame, const VideoProcessingModule::FrameStats& stats);

 private:
  int32_t id_ = 0;
};

class VPMDeflickering {
 public:
  void ChangeUniqueId(int32_t id) { id_ = id; }
  void Reset() { history_.clear(); }
  // 0 with `stats` recomputed for the adjusted frame; -3 for a zero-size
  // frame or statistics that are not valid.
  int32_t ProcessFrame(IRawVideoFrame* frame, VideoProcessingModule::FrameStats* stats);

 private:
  static constexpr int kQuantiles = 9;  // 10 % to 90 %
  static constexpr size_t kHistory = 8;
  static constexpr int kSceneChange = 24;
  struct Entry {
    uint32_t mean;
    int quantile[kQuantiles];
  };
  int32_t id_ = 0;
  std::deque<Entry> history_;
};

// Colour enhancement of I420, NV12/NV21 and YUY2 frames; 0, -3 for a
// zero-size frame, -1 for a raw type or plane it cannot read.
int32_t EnhanceColours(IRawVideoFrame* frame);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_FRAME_ADJUSTMENTS_H_
