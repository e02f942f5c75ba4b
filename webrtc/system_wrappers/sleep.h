// Blocks the calling thread for `msecs` milliseconds (nothing for <= 0).
#ifndef WEBRTC_SYSTEM_WRAPPERS_SLEEP_H_
#define WEBRTC_SYSTEM_WRAPPERS_SLEEP_H_

namespace webrtc {

void SleepMs(int msecs);

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_SLEEP_H_
