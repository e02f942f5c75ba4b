/*
 * Turns incoming compound packets into round-trip statistics. IncomingRTCPPacket parses before
 * taking the lock, then matches report blocks about our SSRC with the send times the RTCP sender
 * remembers; RTT later reads the accumulated values. The sender's lock is taken while this one is
 * held, so code holding the sender's lock must not call in here.
 */
#include "webrtc/modules/rtp_rtcp/rtcp_receiver.h"

namespace webrtc {

RTCPReceiver::RTCPReceiver(int32_t id, Clock* clock, const RTCPSender* rtcp_sender)
    : clock_(clock),
      rtcp_sender_(rtcp_sender),
      lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

RTCPReceiver::~RTCPReceiver() = default;

void RTCPReceiver::SetSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(lock_.get());
  ssrc_ = ssrc;
}

bool RTCPReceiver::IncomingRTCPPacket(const uint8_t* data, size_t length,
                                      RTCPPacketInformation* info, uint16_t* rtt_ms) {
  *rtt_ms = 0;
  if (!rtcp::ParseCompound(data, length, info)) return false;
  const int64_t now = clock_->TimeInMilliseconds();
  CriticalSectionScoped cs(lock_.get());
  last_received_ms_ = now;
  if (info->remote_ssrc != 0) remote_ssrc_ = info->remote_ssrc;
  for (const RTCPReportBlock& b : info->report_blocks) {
    // A last_sr of 0 means the remote side has not received a sender report yet, so there is
    // nothing to measure from.
    if (b.source_ssrc != ssrc_ || b.last_sr == 0) continue;
    int64_t sent_ms;
    if (!rtcp_sender_->SendTimeOfSenderReport(b.last_sr, &sent_ms)) continue;
    // The delay is in units of 1/65536 second: 32768 gives 500 ms. Widening first keeps the
    // product from overflowing 32 bits.
    const int64_t delay_ms = (static_cast<int64_t>(b.delay_since_last_sr) * 1000) >> 16;
    int64_t rtt = now - sent_ms - delay_ms;
    // At least 1, because 0 in `rtt_ms` tells the caller that nothing was measured.
    if (rtt < 1) rtt = 1;
    if (rtt > 0xFFFF) rtt = 0xFFFF;
    rtt_last_ = static_cast<uint16_t>(rtt);
    if (rtt_count_ == 0 || rtt_last_ < rtt_min_) rtt_min_ = rtt_last_;
    if (rtt_last_ > rtt_max_) rtt_max_ = rtt_last_;
    rtt_sum_ += rtt_last_;
    ++rtt_count_;
    *rtt_ms = rtt_last_;
  }
  return true;
}

uint32_t RTCPReceiver::RemoteSSRC() const {
  CriticalSectionScoped cs(lock_.get());
  return remote_ssrc_;
}

int32_t RTCPReceiver::RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt,
                          uint16_t* min_rtt, uint16_t* max_rtt) const {
  CriticalSectionScoped cs(lock_.get());
  // The count test also guards the division for the average below.
  if (rtt_count_ == 0 || remote_ssrc != remote_ssrc_) return -1;
  if (rtt) *rtt = rtt_last_;
  if (avg_rtt) *avg_rtt = static_cast<uint16_t>(rtt_sum_ / rtt_count_);
  if (min_rtt) *min_rtt = rtt_min_;
  if (max_rtt) *max_rtt = rtt_max_;
  return 0;
}

int64_t RTCPReceiver::LastReceivedMs() const {
  CriticalSectionScoped cs(lock_.get());
  return last_received_ms_;
}

}  // namespace webrtc
