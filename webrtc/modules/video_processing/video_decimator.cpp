/*
 * Thins a frame stream to a target rate by keeping a short arrival history and a due time for the
 * next passing frame. Call UpdateIncomingFrameRate for each frame before DropFrame, which judges
 * the newest arrival and moves the schedule when it passes.
 */
#include "webrtc/modules/video_processing/video_decimator.h"

#include <algorithm>

namespace webrtc {

VPMVideoDecimator::VPMVideoDecimator(Clock* clock) : clock_(clock) {}

void VPMVideoDecimator::Reset() {
  arrivals_ = 0;
  next_due_us_ = -1;
}

void VPMVideoDecimator::EnableTemporalDecimation(bool enable) { enabled_ = enable; }

int32_t VPMVideoDecimator::SetMaxFrameRate(uint32_t max_frame_rate) {
  max_frame_rate_ = max_frame_rate;
  return 0;
}

int32_t VPMVideoDecimator::SetTargetFrameRate(uint32_t frame_rate) {
  if (frame_rate == 0) return -1;
  target_frame_rate_ = frame_rate;
  return 0;
}

uint32_t VPMVideoDecimator::EffectiveTarget() const {
  // Zero means unset on either side; with both unset the result is 0 and nothing is dropped.
  if (max_frame_rate_ == 0) return target_frame_rate_;
  if (target_frame_rate_ == 0) return max_frame_rate_;
  return std::min(target_frame_rate_, max_frame_rate_);
}

void VPMVideoDecimator::UpdateIncomingFrameRate() {
  // Capping at 89 makes the oldest entry fall off once the history is full.
  const int n = std::min(arrivals_, kHistorySize - 1);
  for (int i = n; i > 0; --i) arrivals_ms_[i] = arrivals_ms_[i - 1];
  arrivals_ms_[0] = clock_->TimeInMilliseconds();
  arrivals_ = n + 1;
}

bool VPMVideoDecimator::DropFrame() {
  const uint32_t target = EffectiveTarget();
  if (!enabled_ || target == 0 || arrivals_ == 0) return false;
  const int64_t now_us = arrivals_ms_[0] * 1000;
  const int64_t interval_us = 1000000 / target;
  // At target 18 the interval is 55555 us. After a pass at 0, a frame at 20000 is dropped and one
  // at 40000 passes, being past 27778.
  if (next_due_us_ >= 0 && now_us < next_due_us_ - interval_us / 2) return true;
  // Pass. After a pause or with a slow source the schedule restarts at this
  // frame instead of letting a burst through to catch up.
  if (next_due_us_ < 0 || now_us - next_due_us_ > interval_us) next_due_us_ = now_us;
  next_due_us_ += interval_us;
  return false;
}

uint32_t VPMVideoDecimator::InputFrameRate() {
  if (arrivals_ < 2) return 0;
  const int64_t newest = arrivals_ms_[0];
  int last = 0;
  // `last` counts intervals, not frames; it stays 0 when the previous frame is over a second old.
  for (int i = 1; i < arrivals_ && newest - arrivals_ms_[i] <= kHistoryWindowMs; ++i) last = i;
  const int64_t span_ms = newest - arrivals_ms_[last];
  if (last == 0 || span_ms <= 0) return 0;
  return static_cast<uint32_t>((last * 1000 + span_ms / 2) / span_ms);
}

uint32_t VPMVideoDecimator::DecimatedFrameRate() {
  const uint32_t input = InputFrameRate();
  const uint32_t target = EffectiveTarget();
  if (!enabled_ || target == 0) return input;
  return std::min(input, target);
}

}  // namespace webrtc
