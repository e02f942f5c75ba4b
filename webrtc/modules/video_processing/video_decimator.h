// Temporal decimator: drops frames so that what passes keeps to a target
// frame rate (capped by a maximum), deciding by the arrival times it reads
// from an injected clock.
//
// Not thread-safe: one owner calls it on the thread that pushes frames.
// `clock` must outlive the decimator.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_VIDEO_DECIMATOR_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_VIDEO_DECIMATOR_H_

#include "webrtc/system_wrappers/clock.h"
#include "webrtc/typedefs.h"

namespace webrtc {

class VPMVideoDecimator {
 public:
  explicit VPMVideoDecimator(Clock* clock);

  // Clears the arrival history and the schedule; keeps the settings.
  void Reset();

  // Off: DropFrame() always lets the frame pass. On at construction.
  void EnableTemporalDecimation(bool enable);
  // Upper bound of the target; 0 removes the bound. 0 (VPM_OK).
  int32_t SetMaxFrameRate(uint32_t max_frame_rate);
  // Rate to keep, in frames per second; -1 for 0. The effective target is the
  // smaller of this and the maximum.
  int32_t SetTargetFrameRate(uint32_t frame_rate);

  // Records the arrival of a frame at the clock's current time.
  void UpdateIncomingFrameRate();
  // Whether the frame last recorded should be dropped.
  bool DropFrame();

  // Arrival rate over the last second of history, frames per second.
  uint32_t InputFrameRate();
  // The rate frames currently leave at: min(input, target) while decimating.
  uint32_t DecimatedFrameRate();

 private:
  static constexpr int kHistorySize = 90;
  static constexpr int64_t kHistoryWindowMs = 1000;

  uint32_t EffectiveTarget() const;

  Clock* const clock_;
  bool enabled_ = true;
  uint32_t max_frame_rate_ = 0;
  uint32_t target_frame_rate_ = 0;
  int64_t arrivals_ms_[kHistorySize] = {};  // newest first
  int arrivals_ = 0;
  // Schedule of passing frames, in microseconds: a frame passes when it
  // arrives no earlier than half an interval before its due time; the due
  // time then advances by one interval, so jitter does not change the rate.
  int64_t next_due_us_ = -1;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_VIDEO_DECIMATOR_H_
