/*
 * Sleeps with nanosleep, which writes back the remaining time so an interrupted sleep resumes.
 */
#include "webrtc/system_wrappers/sleep.h"

#include <cerrno>
#include <ctime>

namespace webrtc {

void SleepMs(int msecs) {
  if (msecs <= 0) return;
  timespec ts;
  ts.tv_sec = msecs / 1000;
  ts.tv_nsec = (msecs % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace webrtc
