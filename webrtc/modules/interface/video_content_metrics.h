// Content metrics of one analysed frame as the pre-processor hands them to
// the video coding module. A plain value; no threading concerns.
#ifndef WEBRTC_MODULES_INTERFACE_VIDEO_CONTENT_METRICS_H_
#define WEBRTC_MODULES_INTERFACE_VIDEO_CONTENT_METRICS_H_

namespace webrtc {

struct VideoContentMetrics {
  float motion_magnitude = 0.0f;
  float spatial_pred_err = 0.0f;
  float spatial_pred_err_h = 0.0f;
  float spatial_pred_err_v = 0.0f;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_INTERFACE_VIDEO_CONTENT_METRICS_H_
