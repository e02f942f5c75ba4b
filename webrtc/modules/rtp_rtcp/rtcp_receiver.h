// RTCP receiver of one stream: parses each incoming compound packet, learns
// the remote SSRC (the sender SSRC of the box's RTCP), keeps the last sender
// report and the round-trip times measured from report blocks about our
// SSRC. Dispatching to observers is left to the module so that no lock is
// held while they run. Called on the UDP receive thread; the statistics are
// read from any thread under its lock. `clock` and `rtcp_sender` must
// outlive it.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTCP_RECEIVER_H_
#define WEBRTC_MODULES_RTP_RTCP_RTCP_RECEIVER_H_

#include <memory>

#include "webrtc/modules/rtp_rtcp/rtcp_sender.h"

namespace webrtc {

class RTCPReceiver {
 public:
  RTCPReceiver(int32_t id, Clock* clock, const RTCPSender* rtcp_sender);
  ~RTCPReceiver();

  void SetSSRC(uint32_t ssrc);
  // False when the datagram is not a well-formed compound packet. On success
  // `info` holds what it said and `rtt_ms` the round-trip time it gave (0
  // when none).
  bool IncomingRTCPPacket(const uint8_t* data, size_t length, RTCPPacketInformation* info,
                          uint16_t* rtt_ms);
  uint32_t RemoteSSRC() const;
  // -1 while no round-trip time was measured for `remote_ssrc`.
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
              uint16_t* max_rtt) const;
  int64_t LastReceivedMs() const;

 private:
  Clock* const clock_;
  const RTCPSender* const rtcp_sender_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  uint32_t ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
  int64_t last_received_ms_ = 0;
  uint32_t rtt_count_ = 0;
  uint16_t rtt_last_ = 0, rtt_min_ = 0, rtt_max_ = 0;
  uint64_t rtt_sum_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTCP_RECEIVER_H_
