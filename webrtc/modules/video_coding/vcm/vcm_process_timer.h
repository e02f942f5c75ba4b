// One periodic job of the video coding module: when it is next due.
// Owned by the module and used under its locks; the clock must outlive it.
#ifndef WEBRTC_MODULES_VIDEO_CODING_VCM_VCM_PROCESS_TIMER_H_
#define WEBRTC_MODULES_VIDEO_CODING_VCM_VCM_PROCESS_TIMER_H_

#include <algorithm>
#include <cstdint>

#include "webrtc/system_wrappers/clock.h"

namespace webrtc {

class VCMProcessTimer {
 public:
  VCMProcessTimer(int64_t period_ms, Clock* clock)
      : clock_(clock), period_ms_(period_ms), latest_ms_(clock->TimeInMilliseconds()) {}

  int64_t Period() const { return period_ms_; }
  // Milliseconds until the job is due, 0 when it is.
  int64_t TimeUntilProcess() const {
    return std::max<int64_t>(period_ms_ - (clock_->TimeInMilliseconds() - latest_ms_), 0);
  }
  void Processed() { latest_ms_ = clock_->TimeInMilliseconds(); }

 private:
  Clock* const clock_;
  const int64_t period_ms_;
  int64_t latest_ms_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_VCM_VCM_PROCESS_TIMER_H_
