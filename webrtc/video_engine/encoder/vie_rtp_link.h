// The send stream's RTP side as the encoder hub and the channel see it: the
// channel's RTP/RTCP module, its pacer and the channel's bitrate controller,
// behind a header that shares no record types with the coding module (the
// two modules each define their own video header and FEC records; this class
// converts between them so that neither set of headers meets the other).
//
// Threads: SendOutgoingData on the encoding thread, IncomingRtcpPacket on the
// UDP receive thread, the modules' periodic work on "ProcessThread", set-up
// from the API thread. Hooks are called on the RTCP thread without any lock
// of this class. `clock`, `transport` and `hooks` must outlive it.
#ifndef WEBRTC_VIDEO_ENGINE_ENCODER_VIE_RTP_LINK_H_
#define WEBRTC_VIDEO_ENGINE_ENCODER_VIE_RTP_LINK_H_

#include <cstdint>
#include <memory>

#include "webrtc/common_types.h"
#include "webrtc/modules/interface/module.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/transport.h"

namespace webrtc {

// What the RTCP receiver reports upwards.
class ViERtpHooks {
 public:
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;
  // The bitrate controller's report (bit/s, fraction-lost byte, ms).
  virtual void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, uint32_t rtt_ms) = 0;

 protected:
  virtual ~ViERtpHooks() = default;
};

// FEC settings in neutral form (rate 0..255 of 256).
struct ViEFecParams {
  int fec_rate = 0;
  bool use_uep_protection = false;
  int max_fec_frames = 1;
};

class ViERtpLink {
 public:
  // Pacer built at `pacer_kbps` (pacing stays off, as the client runs it).
  ViERtpLink(int32_t id, Clock* clock, Transport* transport, ViERtpHooks* hooks, int pacer_kbps);
  ~ViERtpLink();

  Module* RtpModule();
  Module* Pacer();

  // RTP/RTCP module.
  void SetSSRC(uint32_t ssrc);
  uint32_t SSRC() const;
  uint32_t RemoteSSRC() const;
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt, uint16_t* max_rtt) const;
  int32_t RegisterSendPayload(const char* name, int8_t payload_type);
  int32_t SetSendingStatus(bool sending);
  bool Sending() const;
  bool SendingMedia() const;
  void SetTargetSendBitrate(uint32_t bitrate_bps);
  uint32_t TargetSendBitrate() const;
  uint16_t MaxDataPayloadLength() const;
  void SetCSRCs(const uint32_t* csrcs, uint8_t count);
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  int32_t SetGenericFECStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type);
  int32_t SetFecParameters(const ViEFecParams& key, const ViEFecParams& delta);
  // The video-frame-property header extension with `id`, or none.
  int32_t SetVideoFramePropertyExtension(bool enable, uint8_t id);
  int32_t SetSendVideoWithStartCode(bool enable);
  // One encoded picture; `payload` is copied before packetisation (the
  // packetiser builds later packets in place).
  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t rtp_timestamp,
                           int64_t capture_time_ms, const uint8_t* payload, uint32_t size, uint16_t width,
                           uint16_t height);
  int32_t IncomingRtcpPacket(const uint8_t* data, uint16_t length);
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms);
  void SentRates(uint32_t* video_bps, uint32_t* nack_bps) const;

  // Pacer.
  void PacerUpdateBitrate(int kbps);
  int PacerQueueInMs() const;

  // Bitrate controller: the hub becomes its observer with these limits.
  void SetBitrateObserver(uint32_t start_bps, uint32_t min_bps, uint32_t max_bps);
  void RemoveBitrateObserver();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENCODER_VIE_RTP_LINK_H_
