// The RTP/RTCP module of one send stream: the RTP sender (with its video
// sender and packet history), the RTCP sender and receiver, and the rules
// that join them: NACK lists are answered by resends or by the retired-NACK
// notice ("NKNF" APP packet, at most 50 a second), PLI/FIR, SLI and RPSI
// reach the intra-frame observer, REMB and receiver reports the bandwidth
// observer, APP packets the feedback observer. NACK, PLI, FIR, SLI and RPSI
// act only when they name our SSRC.
//
// Threads: SendOutgoingData on the encoding thread, IncomingRtcpPacket on
// the UDP receive thread, Process on "ProcessThread". Observers are called
// without the module's locks. Everything in `config` must outlive it.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_IMPL_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_IMPL_H_

#include <list>
#include <memory>
#include <string>

#include "webrtc/modules/interface/module.h"
#include "webrtc/modules/rtp_rtcp/rtcp_receiver.h"
#include "webrtc/modules/rtp_rtcp/rtcp_sender.h"
#include "webrtc/modules/rtp_rtcp/rtp_sender.h"
#include "webrtc/modules/rtp_rtcp/rtp_sender_video.h"

namespace webrtc {

struct RtpRtcpConfiguration {
  int32_t id = 0;
  Clock* clock = nullptr;  // null: the real-time clock
  Transport* outgoing_transport = nullptr;
  PacedSender* paced_sender = nullptr;
  RtcpIntraFrameObserver* intra_frame_callback = nullptr;
  RtcpBandwidthObserver* bandwidth_callback = nullptr;
  RtcpFeedback* rtcp_feedback = nullptr;
};

constexpr uint32_t kNackRetiredName = 0x4E4B4E46;  // "NKNF"
constexpr int kMaxNackNoticesPerSecond = 50;

class ModuleRtpRtcpImpl : public Module {
 public:
  explicit ModuleRtpRtcpImpl(const RtpRtcpConfiguration& config);
  ~ModuleRtpRtcpImpl() override;

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t SetSSRC(uint32_t ssrc);
  uint32_t SSRC() const;
  // The box's SSRC: learned from its RTCP unless set here.
  void SetRemoteSSRC(uint32_t ssrc);
  uint32_t RemoteSSRC() const;
  int32_t SetSequenceNumber(uint16_t seq);
  int32_t SetCNAME(const char* cname);
  int32_t SetMaxTransferUnit(uint16_t mtu);

  int32_t RegisterSendPayload(const char* name, int8_t payload_type, uint32_t max_rate = 0);
  int32_t SetSendingStatus(bool sending);
  bool Sending() const;
  // Media packets are built (true by default); RTCP goes on either way.
  void SetSendingMediaStatus(bool sending);
  bool SendingMedia() const;
  // Largest packet, and the payload bytes that fit behind the header.
  uint16_t MaxPayloadLength() const;
  uint16_t MaxDataPayloadLength() const;
  void SetCSRCs(const uint32_t* csrcs, uint8_t count);
  // Rates over the last second, bit/s: everything sent, new media packets,
  // FEC packets, retransmissions. Null pointers are skipped.
  void BitrateSent(uint32_t* total_bps, uint32_t* video_bps, uint32_t* fec_bps,
                   uint32_t* nack_bps) const;
  int32_t SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  // Caps resends at this rate (see RTPSender::SetTargetSendBitrate).
  void SetTargetSendBitrate(uint32_t bitrate_bps);
  // NACK requests not answered because of that cap.
  uint32_t NackRequestsDropped() const;
  int32_t SetGenericFECStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type);
  int32_t SetFecParameters(const FecProtectionParams* key, const FecProtectionParams* delta);
  int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type);
  int32_t SetSendVideoWithStartCode(bool enable);

  // One encoded picture. 0, or -1 when not sending or the payload type is
  // not registered.
  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                           int64_t capture_time_ms, uint8_t* payload, uint32_t size,
                           const RTPFragmentationHeader* fragmentation,
                           const RTPVideoHeader* rtp_video_header);
  // Pacer callback (the owner of the pacer forwards it here).
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms);

  // 0, or -1 when the datagram is not well-formed RTCP.
  int32_t IncomingRtcpPacket(const uint8_t* data, uint16_t length);
  void OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers);
  // Retired-NACK notices left out because 50 went out in the last second.
  uint32_t NackNoticesSuppressed() const;

  int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                         uint16_t length);
  int32_t SendRTCP(uint32_t rtcp_packet_type);
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
              uint16_t* max_rtt) const;

 private:
  const int32_t id_;
  Clock* const clock_;
  const RtpRtcpConfiguration config_;
  RTPSender rtp_sender_;
  RTCPSender rtcp_sender_;
  RTCPReceiver rtcp_receiver_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  bool sending_ = false;
  uint32_t remote_ssrc_set_ = 0;
  int8_t payload_types_[128] = {};  // registered: 1 + RtpVideoCodecTypes
  int64_t last_bitrate_process_ms_;
  // Under lock_: send times of the last notices (a ring), and the count of
  // notices left out.
  int64_t notice_times_ms_[kMaxNackNoticesPerSecond] = {};
  uint64_t notices_sent_ = 0;
  uint32_t notices_suppressed_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_IMPL_H_
