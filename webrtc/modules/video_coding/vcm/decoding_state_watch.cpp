/*
 * Turns the decode times and counts noted by OnFrameDecoded into timeout, recovery and frame rate
 * callbacks, all raised from the periodic Process call.
 */
#include "webrtc/modules/video_coding/vcm/decoding_state_watch.h"

#include "webrtc/system_wrappers/clock.h"

namespace webrtc {

void VCMDecodingStateWatch::OnFrameDecoded() {
  ++decoded_frames_;
  last_decode_ms_ = clock_->TimeInMilliseconds();
}

void VCMDecodingStateWatch::Process() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const int64_t idle_ms = now_ms - last_decode_ms_;
  // Only a decoder that has decoded before can time out.
  if (idle_ms >= kTimeoutMs && !timeout_reported_ && last_decode_ms_ > 0) {
    if (callback_ != nullptr) callback_->DecodeingTimeout(static_cast<int>(idle_ms));
    // Set even without a callback, so one registered during the timeout is not told of it.
    timeout_reported_ = true;
  }
  if (idle_ms < kTimeoutMs && timeout_reported_) {
    if (callback_ != nullptr) callback_->DecodingRecover();
    timeout_reported_ = false;
  }
  if (now_ms - last_rate_report_ms_ >= kRateReportMs) {
    // Zero marks the first pass, which only opens the counting window.
    if (last_rate_report_ms_ > 0) {
      // Divides by the time really elapsed: 18 frames over 1100 ms give 16.
      last_fps_ = static_cast<int>(decoded_frames_ * 1000 / (now_ms - last_rate_report_ms_));
      if (callback_ != nullptr) callback_->DecodingFps(last_fps_);
    }
    decoded_frames_ = 0;
    last_rate_report_ms_ = now_ms;
  }
}

}  // namespace webrtc
