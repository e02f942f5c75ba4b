// Test-only: an engine transport that keeps a copy of every RTP and RTCP
// packet it is handed, for tests, fuzz targets and benchmarks that look at
// what the RTP module sent. Not thread-safe: one sending thread, read after.
#ifndef TESTING_RTP_RECORDING_TRANSPORT_H_
#define TESTING_RTP_RECORDING_TRANSPORT_H_

#include <cstdint>
#include <vector>

#include "webrtc/transport.h"

namespace testing_rtp {

class RecordingTransport : public webrtc::Transport {
 public:
  int SendPacket(int channel, const void* data, int len) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    rtp.emplace_back(p, p + len);
    return fail_rtp ? -1 : len;
  }
  int SendRTCPPacket(int channel, const void* data, int len) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    rtcp.emplace_back(p, p + len);
    return len;
  }

  std::vector<std::vector<uint8_t>> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
  bool fail_rtp = false;  // report every RTP send as failed (still recorded)
};

}  // namespace testing_rtp

#endif  // TESTING_RTP_RECORDING_TRANSPORT_H_
