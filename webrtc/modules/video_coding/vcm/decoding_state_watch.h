// Decoding health of a receiving channel: reports a decoder that has been
// idle for 3 seconds (once), its recovery, and the decoded frame rate about
// once a second, to the channel's VCMDecodingStateCallback.
//
// Owned by the video coding module and used under its receive lock: the
// decoder path calls OnFrameDecoded, the process thread Process (every
// 100 ms). The clock and the callback must outlive it.
#ifndef WEBRTC_MODULES_VIDEO_CODING_VCM_DECODING_STATE_WATCH_H_
#define WEBRTC_MODULES_VIDEO_CODING_VCM_DECODING_STATE_WATCH_H_

#include <cstdint>

#include "webrtc/modules/video_coding/main/video_coding_defines.h"

namespace webrtc {

class Clock;

class VCMDecodingStateWatch {
 public:
  static constexpr int64_t kTimeoutMs = 3000;
  static constexpr int64_t kRateReportMs = 1001;

  explicit VCMDecodingStateWatch(Clock* clock) : clock_(clock) {}

  void SetCallback(VCMDecodingStateCallback* callback) { callback_ = callback; }
  void OnFrameDecoded();
  void Process();
  int LastFps() const { return last_fps_; }

 private:
  Clock* const clock_;
  VCMDecodingStateCallback* callback_ = nullptr;
  int64_t last_decode_ms_ = 0;
  bool timeout_reported_ = false;
  int decoded_frames_ = 0;
  int64_t last_rate_report_ms_ = 0;
  int last_fps_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_VCM_DECODING_STATE_WATCH_H_
