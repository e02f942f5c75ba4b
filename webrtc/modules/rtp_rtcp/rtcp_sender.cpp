/*
 * Builds and sends compound RTCP packets and keeps the timetable for the next report. SendRTCP
 * assembles the packet from the stored settings and the RTP sender's counters under the lock, then
 * transmits after releasing it, so a slow transport does not hold up other callers. Each sender
 * report also leaves its NTP stamp and local send time in a small ring, which
 * SendTimeOfSenderReport searches when a report block comes back.
 */
#include "webrtc/modules/rtp_rtcp/rtcp_sender.h"

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

// The first report falls due after half an interval, later ones a full interval after the
// previous.
RTCPSender::RTCPSender(int32_t id, Clock* clock, Transport* transport,
                       const RTPSender* rtp_sender)
    : id_(id),
      clock_(clock),
      transport_(transport),
      rtp_sender_(rtp_sender),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      next_report_ms_(clock->TimeInMilliseconds() + kReportIntervalMs / 2) {}

RTCPSender::~RTCPSender() = default;

void RTCPSender::SetSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(lock_.get());
  ssrc_ = ssrc;
}

void RTCPSender::SetCNAME(const std::string& cname) {
  CriticalSectionScoped cs(lock_.get());
  // The length field of an SDES item is one byte, so 255 bytes is the most it can describe.
  cname_ = cname.substr(0, 255);
}

void RTCPSender::SetSending(bool sending) {
  CriticalSectionScoped cs(lock_.get());
  sending_ = sending;
}

int32_t RTCPSender::SetApplicationSpecificData(uint8_t sub_type, uint32_t name,
                                               const uint8_t* data, uint16_t length) {
  // APP data must fill whole 32-bit words. A null `data` is accepted with length 0 and clears the
  // stored data.
  if (length % 4 != 0 || length > 1000 || (length > 0 && data == nullptr)) return -1;
  CriticalSectionScoped cs(lock_.get());
  app_sub_type_ = sub_type;
  app_name_ = name;
  app_data_.assign(data, data + length);
  return 0;
}

bool RTCPSender::TimeToSendRTCPReport() const {
  CriticalSectionScoped cs(lock_.get());
  return clock_->TimeInMilliseconds() >= next_report_ms_;
}

int64_t RTCPSender::TimeUntilRTCPReport() const {
  CriticalSectionScoped cs(lock_.get());
  return next_report_ms_ - clock_->TimeInMilliseconds();
}

int32_t RTCPSender::SendRTCP(uint32_t packet_type_flags) {
  std::vector<uint8_t> packet;
  {
    CriticalSectionScoped cs(lock_.get());
    const int64_t now = clock_->TimeInMilliseconds();
    // Rescheduled before sending, so a failed report is not retried until the next interval. An
    // APP or BYE sent without kRtcpReport leaves the timetable alone.
    if (packet_type_flags & kRtcpReport) next_report_ms_ = now + kReportIntervalMs;
    // A compound packet must open with a sender or receiver report, so one is written whatever the
    // flags ask for.
    if (sending_) {
      RTCPSenderInfo info;
      clock_->CurrentNtp(info.ntp_seconds, info.ntp_fraction);
      info.rtp_timestamp = rtp_sender_->Timestamp();
      info.packet_count = rtp_sender_->Packets();
      info.octet_count = rtp_sender_->Bytes();
      rtcp::BuildSenderReport(&packet, ssrc_, info, {});
      // The middle 32 bits of the NTP time, the form in which a report block echoes it: seconds
      // 0x11223344 and fraction 0x55667788 give 0x33445566.
      sr_ntp_[sr_next_] = (info.ntp_seconds << 16) | (info.ntp_fraction >> 16);
      sr_time_ms_[sr_next_] = now;
      // Once the ring is full the oldest report is overwritten, and a late echo of it no longer
      // yields a round-trip time.
      sr_next_ = (sr_next_ + 1) % kSrHistory;
    } else {
      rtcp::BuildReceiverReport(&packet, ssrc_, {});
    }
    if (!cname_.empty()) rtcp::BuildSdesCname(&packet, ssrc_, cname_);
    if (packet_type_flags & kRtcpApp) {
      rtcp::BuildApp(&packet, ssrc_, app_sub_type_, app_name_, app_data_.data(), app_data_.size());
    }
    if (packet_type_flags & kRtcpBye) rtcp::BuildBye(&packet, ssrc_);
  }
  if (transport_ == nullptr) return -1;
  const int sent = transport_->SendRTCPPacket(id_, packet.data(), static_cast<int>(packet.size()));
  if (sent <= 0) {
    WEBRTC_TRACE(kTraceWarning, kTraceRtpRtcp, id_, "RTCPSender::SendRTCP failed to send (%d)",
                 sent);
    return -1;
  }
  return 0;
}

bool RTCPSender::SendTimeOfSenderReport(uint32_t lsr, int64_t* send_time_ms) const {
  CriticalSectionScoped cs(lock_.get());
  for (int i = 0; i < kSrHistory; ++i) {
    // A send time of 0 marks an unused slot, so an `lsr` of 0 cannot match one.
    if (sr_time_ms_[i] != 0 && sr_ntp_[i] == lsr) {
      *send_time_ms = sr_time_ms_[i];
      return true;
    }
  }
  return false;
}

}  // namespace webrtc
