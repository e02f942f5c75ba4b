// Recorder of sent RTP and RTCP packets in the rtpplay file format
// ("#!rtpplay1.0 address/port", a file header, then each packet with its
// length and offset in ms). Not thread-safe: its owner serialises calls.
#ifndef WEBRTC_VIDEO_ENGINE_VIE_SENDER_RTP_DUMP_H_
#define WEBRTC_VIDEO_ENGINE_VIE_SENDER_RTP_DUMP_H_

#include <cstdio>

#include "webrtc/system_wrappers/clock.h"

namespace webrtc {

class RtpDump {
 public:
  explicit RtpDump(Clock* clock);
  ~RtpDump();
  int32_t Start(const char* file_name);  // 0 or -1
  int32_t Stop();                        // 0 or -1 when not active
  bool IsActive() const { return file_ != nullptr; }
  int32_t DumpPacket(const uint8_t* packet, uint16_t length);

 private:
  Clock* const clock_;
  FILE* file_ = nullptr;
  int64_t start_ms_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_SENDER_RTP_DUMP_H_
