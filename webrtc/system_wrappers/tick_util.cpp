#include "webrtc/system_wrappers/tick_util.h"

#include <ctime>

namespace webrtc {

TickTime TickTime::Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return TickTime(static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

int64_t TickTime::MillisecondTimestamp() { return TicksToMilliseconds(Now().Ticks()); }

int64_t TickTime::MicrosecondTimestamp() { return Now().Ticks() / 1000; }

}  // namespace webrtc
