// The RTP/RTCP module of one send stream (the RtpRtcp interface of
// rtp_rtcp.h): the RTP sender (with its video sender and packet history),
// the RTCP sender and receiver, and the rules that join them: NACK lists
// are answered by resends or by the retired-NACK notice ("NKNF" APP packet,
// at most 50 a second), PLI/FIR, SLI and RPSI reach the intra-frame
// observer, REMB and receiver reports the bandwidth observer, APP packets
// the feedback observer. NACK, PLI, FIR, SLI and RPSI act only when they
// name our SSRC.
//
// Threads: SendOutgoingData on the encoding thread, IncomingRtcpPacket on
// the UDP receive thread, Process on "ProcessThread". Observers are called
// without the module's locks. Everything in `config` must outlive it.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_IMPL_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_IMPL_H_

#include <list>
#include <memory>
#include <string>

#include "webrtc/modules/rtp_rtcp/rtcp_receiver.h"
#include "webrtc/modules/rtp_rtcp/rtcp_sender.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp.h"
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

class ModuleRtpRtcpImpl : public RtpRtcp {
 public:
  explicit ModuleRtpRtcpImpl(const RtpRtcpConfiguration& config);
  ~ModuleRtpRtcpImpl() override;

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t SetSSRC(uint32_t ssrc) override;
  uint32_t SSRC() const override;
  void SetRemoteSSRC(uint32_t ssrc) override;
  uint32_t RemoteSSRC() const override;
  int32_t SetSequenceNumber(uint16_t seq) override;
  int32_t SetCNAME(const char* cname) override;
  int32_t SetMaxTransferUnit(uint16_t mtu) override;

  int32_t RegisterSendPayload(const char* name, int8_t payload_type, uint32_t max_rate = 0) override;
  int32_t SetSendingStatus(bool sending) override;
  bool Sending() const override;
  void SetSendingMediaStatus(bool sending) override;
  bool SendingMedia() const override;
  uint16_t MaxPayloadLength() const override;
  uint16_t MaxDataPayloadLength() const override;
  void SetCSRCs(const uint32_t* csrcs, uint8_t count) override;
  void BitrateSent(uint32_t* total_bps, uint32_t* video_bps, uint32_t* fec_bps,
                   uint32_t* nack_bps) const override;
  int32_t SetStorePacketsStatus(bool enable, uint16_t number_to_store) override;
  void SetTargetSendBitrate(uint32_t bitrate_bps) override;
  uint32_t NackRequestsDropped() const override;
  int32_t SetGenericFECStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type) override;
  int32_t SetFecParameters(const FecProtectionParams* key, const FecProtectionParams* delta) override;
  int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
  int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) override;
  int32_t SetSendVideoWithStartCode(bool enable) override;

  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                           int64_t capture_time_ms, uint8_t* payload, uint32_t size,
                           const RTPFragmentationHeader* fragmentation,
                           const RTPVideoHeader* rtp_video_header) override;
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) override;

  int32_t IncomingRtcpPacket(const uint8_t* data, uint16_t length) override;
  void OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers) override;
  uint32_t NackNoticesSuppressed() const override;

  int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                         uint16_t length) override;
  int32_t SendRTCP(uint32_t rtcp_packet_type) override;
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
              uint16_t* max_rtt) const override;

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
