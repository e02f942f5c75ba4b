// Video half of the RTP sender: payload registration, the H.264 packetiser
// (Annex-B pieces without RFC 6184 headers, marker on the last piece, the
// frame-property extension before each packet), VP8 (RFC 7741 payload
// descriptor), generic pieces, and RED (RFC 2198) with ULPFEC (RFC 5109)
// when enabled.
//
// SendVideo runs on the encoding thread. Later pieces are built in place
// inside the caller's access-unit buffer, which is therefore overwritten and
// must not be read again after the call. Owned by its RTPSender, reached
// through RTPSenderInterface.
//
// Lock: the video sender's lock guards its settings and the frame's FEC
// media. It comes after the RTP sender's send lock (the start-code switch
// takes ours under that one), so it is never held while the RTP sender is
// called.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_SENDER_VIDEO_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_SENDER_VIDEO_H_

#include <memory>
#include <vector>

#include "webrtc/modules/rtp_rtcp/rtp_rtcp_defines.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

class RTPSenderInterface;

class RTPSenderVideo {
 public:
  // `rtp_sender` must outlive it.
  explicit RTPSenderVideo(int32_t id, RTPSenderInterface* rtp_sender);
  ~RTPSenderVideo();

  int32_t RegisterVideoPayload(const char* name, int8_t payload_type, uint32_t rate_limit,
                               Payload*& payload);

  int32_t SendVideo(RtpVideoCodecTypes video_type, FrameType frame_type, int8_t payload_type,
                    uint32_t capture_timestamp, int64_t capture_time_ms, uint8_t* payload,
                    uint32_t size, const RTPFragmentationHeader* fragmentation,
                    const RTPVideoHeader* rtp_video_header);
  int32_t SendH264(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                   int64_t capture_time_ms, uint8_t* payload, uint32_t size,
                   const RTPVideoHeader* rtp_video_header);
  int32_t SendH264WithStartCode(FrameType frame_type, int8_t payload_type,
                                uint32_t capture_timestamp, int64_t capture_time_ms,
                                uint8_t* payload, uint32_t size,
                                const RTPVideoHeader* rtp_video_header);
  int32_t SendH264WithoutStartCode(FrameType frame_type, int8_t payload_type,
                                   uint32_t capture_timestamp, int64_t capture_time_ms,
                                   uint8_t* payload, uint32_t size,
                                   const RTPVideoHeader* rtp_video_header);
  int32_t EnableSendingH264StartCode(bool enable);
  bool SendingH264StartCode() const;

  // RED/ULPFEC: both payload types, or enable=false.
  int32_t SetGenericFECStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type);
  bool FECEnabled() const;
  int32_t SetFecParameters(const FecProtectionParams& key, const FecProtectionParams& delta);
  // Bytes a media packet gives up for RED and a FEC packet's headers.
  uint16_t FECPacketOverhead() const;
  void SetSelectiveRetransmissions(uint8_t settings);

  // Stores per `storage`, wraps in RED when on, feeds FEC when `protect`;
  // the packet with the marker bit closes the frame's FEC group.
  int32_t SendVideoPacket(uint8_t* data_buffer, uint16_t payload_length,
                          uint16_t rtp_header_length, uint32_t capture_timestamp,
                          int64_t capture_time_ms, StorageType storage, bool protect);

 private:
  // VP8 payload descriptor (picture id and layers from the header) in front
  // of each piece; partitions from the fragmentation header.
  int32_t SendVP8(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                  int64_t capture_time_ms, const uint8_t* payload, uint32_t size,
                  const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* rtp_video_header);
  int32_t SendGeneric(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                      int64_t capture_time_ms, const uint8_t* payload, uint32_t size);
  int32_t SendFecPackets(uint32_t capture_timestamp, int64_t capture_time_ms);
  StorageType MediaStorage() const;

  const int32_t id_;
  RTPSenderInterface* const rtp_sender_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::vector<std::unique_ptr<Payload>> payloads_;
  bool start_code_ = true;
  uint8_t retransmission_settings_ = kRetransmitAllPackets;
  bool fec_enabled_ = false;
  uint8_t red_payload_type_ = 0;
  uint8_t fec_payload_type_ = 0;
  FecProtectionParams key_fec_params_;
  FecProtectionParams delta_fec_params_;
  FecProtectionParams current_fec_params_;
  uint32_t num_first_partition_ = 0;
  std::vector<std::vector<uint8_t>> fec_media_;  // media packets of the frame, plain form
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTP_SENDER_VIDEO_H_
