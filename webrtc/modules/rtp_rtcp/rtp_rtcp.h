// RtpRtcp: the RTP/RTCP module of one send stream as its owners see it (the
// encoder hub, the channel, the multi-box sender's tests). ModuleRtpRtcpImpl
// implements it; see rtp_rtcp_impl.h for what it owns and its threads.
// SendOutgoingData runs on the encoding thread, IncomingRtcpPacket on the
// UDP receive thread, Process on "ProcessThread"; the rest from any thread.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_H_

#include <list>

#include "webrtc/modules/interface/module.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_defines.h"

namespace webrtc {

class RtpRtcp : public Module {
 public:
  virtual int32_t SetSSRC(uint32_t ssrc) = 0;
  virtual uint32_t SSRC() const = 0;
  // The box's SSRC: learned from its RTCP unless set here.
  virtual void SetRemoteSSRC(uint32_t ssrc) = 0;
  virtual uint32_t RemoteSSRC() const = 0;
  virtual int32_t SetSequenceNumber(uint16_t seq) = 0;
  virtual int32_t SetCNAME(const char* cname) = 0;
  virtual int32_t SetMaxTransferUnit(uint16_t mtu) = 0;

  virtual int32_t RegisterSendPayload(const char* name, int8_t payload_type, uint32_t max_rate = 0) = 0;
  virtual int32_t SetSendingStatus(bool sending) = 0;
  virtual bool Sending() const = 0;
  // Media packets are built (true by default); RTCP goes on either way.
  virtual void SetSendingMediaStatus(bool sending) = 0;
  virtual bool SendingMedia() const = 0;
  // Largest packet, and the payload bytes that fit behind the header.
  virtual uint16_t MaxPayloadLength() const = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual void SetCSRCs(const uint32_t* csrcs, uint8_t count) = 0;
  // Rates over the last second, bit/s: everything sent, new media packets,
  // FEC packets, retransmissions. Null pointers are skipped.
  virtual void BitrateSent(uint32_t* total_bps, uint32_t* video_bps, uint32_t* fec_bps,
                           uint32_t* nack_bps) const = 0;
  virtual int32_t SetStorePacketsStatus(bool enable, uint16_t number_to_store) = 0;
  // Caps resends at this rate over any second (0: no cap).
  virtual void SetTargetSendBitrate(uint32_t bitrate_bps) = 0;
  // NACK requests not answered because of that cap.
  virtual uint32_t NackRequestsDropped() const = 0;
  virtual int32_t SetGenericFECStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type) = 0;
  virtual int32_t SetFecParameters(const FecProtectionParams* key, const FecProtectionParams* delta) = 0;
  virtual int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) = 0;
  // H.264 access units sent as they are, start codes included (the default),
  // or cut into NAL units without them.
  virtual int32_t SetSendVideoWithStartCode(bool enable) = 0;

  // One encoded picture. 0, or -1 when not sending or the payload type is
  // not registered.
  virtual int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                                   int64_t capture_time_ms, uint8_t* payload, uint32_t size,
                                   const RTPFragmentationHeader* fragmentation,
                                   const RTPVideoHeader* rtp_video_header) = 0;
  // Pacer callback (the owner of the pacer forwards it here).
  virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) = 0;

  // 0, or -1 when the datagram is not well-formed RTCP.
  virtual int32_t IncomingRtcpPacket(const uint8_t* data, uint16_t length) = 0;
  // Answers a NACK list with resends and, for what is retired, the notice.
  virtual void OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers) = 0;
  // Retired-NACK notices left out because of their rate limit.
  virtual uint32_t NackNoticesSuppressed() const = 0;

  virtual int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                                 uint16_t length) = 0;
  virtual int32_t SendRTCP(uint32_t rtcp_packet_type) = 0;
  virtual int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                      uint16_t* max_rtt) const = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTP_RTCP_H_
