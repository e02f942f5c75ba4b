#include "webrtc/modules/video_coding/main/frame_dropper.h"

namespace webrtc {

void VCMFrameDropper::Reset() {
  accumulator_ = 0.0f;
  target_kbps_ = 0.0f;
  incoming_fps_ = 0.0f;
  pending_key_kbits_ = 0.0f;
  pending_key_leaks_ = 0;
}

void VCMFrameDropper::SetRates(float bitrate_kbps, float incoming_fps) {
  target_kbps_ = bitrate_kbps;
  incoming_fps_ = incoming_fps;
  // A lower target must not leave an old surplus that takes seconds to drain.
  if (accumulator_ > target_kbps_) accumulator_ = target_kbps_;
}

void VCMFrameDropper::Fill(size_t bytes, bool delta_frame) {
  const float kbits = static_cast<float>(bytes) * 8.0f / 1000.0f;
  if (delta_frame) {
    accumulator_ += kbits;
    return;
  }
  // A key frame is expected to be large; count it over several frames so one
  // key frame alone does not look like an overshoot.
  pending_key_kbits_ += kbits / kKeyFrameSpread;
  pending_key_leaks_ = kKeyFrameSpread;
}

void VCMFrameDropper::Leak(float incoming_fps) {
  if (incoming_fps <= 0.0f) return;
  if (pending_key_leaks_ > 0) {
    accumulator_ += pending_key_kbits_;
    if (--pending_key_leaks_ == 0) pending_key_kbits_ = 0.0f;
  }
  accumulator_ -= target_kbps_ / incoming_fps;
  if (accumulator_ < 0.0f) accumulator_ = 0.0f;
}

bool VCMFrameDropper::DropFrame() const {
  return enabled_ && target_kbps_ > 0.0f && accumulator_ > target_kbps_;
}

}  // namespace webrtc
