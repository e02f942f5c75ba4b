// VCMContentMetricsProcessing: keeps the pre-processor's content metrics for
// the protection logic: the latest frame's values (short term) and a running
// average since the last reset (long term). The system runs with content
// analysis off, so usually nothing arrives and both answers are null; a
// frame without metrics resets both.
//
// Owned by media optimisation; called under the coding module's send lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_CONTENT_METRICS_PROCESSING_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_CONTENT_METRICS_PROCESSING_H_

#include "webrtc/modules/interface/video_content_metrics.h"

namespace webrtc {

class VCMContentMetricsProcessing {
 public:
  void Reset();
  void UpdateFrameRate(float frame_rate) { frame_rate_ = frame_rate; }
  // Null metrics (content analysis off) forget what was kept: metrics live
  // only while the analysis runs.
  void UpdateContentData(const VideoContentMetrics* metrics);

  // Null until metrics have arrived since the last reset.
  const VideoContentMetrics* ShortTermAvgData() const { return count_ ? &latest_ : nullptr; }
  const VideoContentMetrics* LongTermAvgData() const { return count_ ? &average_ : nullptr; }
  float frame_rate() const { return frame_rate_; }

 private:
  VideoContentMetrics latest_;
  VideoContentMetrics average_;
  int count_ = 0;
  float frame_rate_ = 0.0f;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_CONTENT_METRICS_PROCESSING_H_
