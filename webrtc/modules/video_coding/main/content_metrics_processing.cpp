/*
 * Stores each frame's content metrics and updates a running mean of four of their fields without
 * keeping earlier samples.
 */
#include "webrtc/modules/video_coding/main/content_metrics_processing.h"

namespace webrtc {
namespace {

// count includes the new sample and must be at least 1. Samples 10 and 20 give 0 + 10 / 1 = 10,
// then 10 + 10 / 2 = 15.
float Average(float average, float sample, int count) {
  return average + (sample - average) / static_cast<float>(count);
}

}  // namespace

void VCMContentMetricsProcessing::Reset() {
  latest_ = VideoContentMetrics();
  average_ = VideoContentMetrics();
  count_ = 0;
}

void VCMContentMetricsProcessing::UpdateContentData(const VideoContentMetrics* metrics) {
  if (metrics == nullptr) {
    Reset();
    return;
  }
  latest_ = *metrics;
  // Must come before the averages, or the first frame would divide by zero.
  ++count_;
  average_.motion_magnitude = Average(average_.motion_magnitude, metrics->motion_magnitude, count_);
  average_.spatial_pred_err = Average(average_.spatial_pred_err, metrics->spatial_pred_err, count_);
  average_.spatial_pred_err_h =
      Average(average_.spatial_pred_err_h, metrics->spatial_pred_err_h, count_);
  average_.spatial_pred_err_v =
      Average(average_.spatial_pred_err_v, metrics->spatial_pred_err_v, count_);
}

}  // namespace webrtc
