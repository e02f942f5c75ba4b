// RTCP sender of one stream: compound packets of a sender report (or a
// receiver report while no media is sent), the SDES CNAME and, on request,
// an APP packet and BYE. Periodic reports about once a second.
//
// SendRTCP runs on "ProcessThread" (periodic) or on the UDP receive thread
// (immediate answers such as the retired-NACK notice); its state is under
// one lock, released before the transport is called. `clock`, `transport`
// and `rtp_sender` must outlive it.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTCP_SENDER_H_
#define WEBRTC_MODULES_RTP_RTCP_RTCP_SENDER_H_

#include <memory>
#include <string>
#include <vector>

#include "webrtc/modules/rtp_rtcp/rtp_sender.h"

namespace webrtc {

class RTCPSender {
 public:
  enum { kReportIntervalMs = 1000, kSrHistory = 8 };

  RTCPSender(int32_t id, Clock* clock, Transport* transport, const RTPSender* rtp_sender);
  ~RTCPSender();

  void SetSSRC(uint32_t ssrc);
  void SetCNAME(const std::string& cname);
  void SetSending(bool sending);
  // `length` must be a multiple of 4 (at most 1000 bytes); -1 otherwise.
  int32_t SetApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                     uint16_t length);
  bool TimeToSendRTCPReport() const;
  // Milliseconds until the next periodic report is due (0 or less: now).
  int64_t TimeUntilRTCPReport() const;
  // Builds and sends one compound packet holding the report, the CNAME and
  // what `packet_type_flags` asks for (kRtcpApp, kRtcpBye). 0 or -1.
  int32_t SendRTCP(uint32_t packet_type_flags);
  // Local send time (ms) of the sender report whose compact NTP is `lsr`.
  bool SendTimeOfSenderReport(uint32_t lsr, int64_t* send_time_ms) const;

 private:
  const int32_t id_;
  Clock* const clock_;
  Transport* const transport_;
  const RTPSender* const rtp_sender_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  uint32_t ssrc_ = 0;
  std::string cname_;
  bool sending_ = false;
  int64_t next_report_ms_;
  uint8_t app_sub_type_ = 0;
  uint32_t app_name_ = 0;
  std::vector<uint8_t> app_data_;
  uint32_t sr_ntp_[kSrHistory] = {};
  int64_t sr_time_ms_[kSrHistory] = {};
  int sr_next_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTCP_SENDER_H_
