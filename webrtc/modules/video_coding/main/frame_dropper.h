// VCMFrameDropper: a leaky bucket of encoded bits against the target rate.
// Encoded frames fill it, each incoming frame leaks one frame's share of the
// target; DropFrame() tells whether the encoder is running over budget.
// Media optimisation keeps it fed but never drops a frame on its word.
//
// Owned by media optimisation; called under the coding module's send lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_FRAME_DROPPER_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_FRAME_DROPPER_H_

#include <cstddef>

namespace webrtc {

class VCMFrameDropper {
 public:
  VCMFrameDropper() { Reset(); }

  void Reset();
  void Enable(bool enable) { enabled_ = enable; }
  bool enabled() const { return enabled_; }

  // `bitrate_kbps` target, `incoming_fps` the rate frames arrive at.
  void SetRates(float bitrate_kbps, float incoming_fps);
  // An encoded frame of `bytes`; key frames are spread over a few leaks.
  void Fill(size_t bytes, bool delta_frame);
  // One incoming frame: drain one frame's share of the target.
  void Leak(float incoming_fps);
  // True when enabled and the bucket holds more than one second's budget.
  bool DropFrame() const;

  float accumulator_kbits() const { return accumulator_; }

 private:
  static constexpr int kKeyFrameSpread = 4;

  bool enabled_ = true;
  float accumulator_ = 0.0f;  // kbits
  float target_kbps_ = 0.0f;
  float incoming_fps_ = 0.0f;
  float pending_key_kbits_ = 0.0f;
  int pending_key_leaks_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_FRAME_DROPPER_H_
