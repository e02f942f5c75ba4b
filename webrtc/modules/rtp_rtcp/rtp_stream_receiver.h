// Entry of incoming RTP datagrams for one received video stream: parses the
// header (with the registered extensions, e.g. the frame property at id 4),
// takes the primary block out of RED, rebuilds lost media packets from
// ULPFEC packets, drops duplicates and hands every media packet to
// RTPReceiverVideo, which types it and passes it to `data_callback`.
//
// Threads: datagrams from one thread at a time (the network thread); the
// settings may be changed from another, under the receiver's lock, which is
// never held while the data callback runs. `data_callback` must outlive it.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_STREAM_RECEIVER_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_STREAM_RECEIVER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "webrtc/modules/rtp_rtcp/rtp_receiver_video.h"

namespace webrtc {

struct RtpStreamReceiverStats {
  uint64_t datagrams = 0;
  uint64_t invalid = 0;
  uint64_t duplicates = 0;
  uint64_t media = 0;
  uint64_t fec = 0;
  uint64_t recovered = 0;
};

class RtpStreamReceiver {
 public:
  RtpStreamReceiver(RtpData* data_callback, uint8_t media_payload_type, uint8_t red_payload_type,
                    uint8_t fec_payload_type);
  ~RtpStreamReceiver();

  // RED and ULPFEC payload types (0 and 0: media packets come bare).
  void SetRedFecPayloadTypes(uint8_t red_payload_type, uint8_t fec_payload_type);
  // Registers (or with `enable` false removes) the frame-property extension;
  // a new id replaces the old one. -1 for an id outside 1..14.
  int32_t SetVideoFramePropertyStatus(bool enable, int id);

  // One datagram. False when it is not an RTP packet of the stream's payload
  // types (it is counted as invalid); duplicates are dropped quietly.
  bool IncomingPacket(const uint8_t* data, size_t length);

  // SSRC of the stream (the first packet's), 0 before any packet.
  uint32_t RemoteSSRC() const;
  RtpStreamReceiverStats Stats() const;

  // Media packets kept for FEC recovery and duplicate detection.
  static constexpr size_t kKeptPackets = 2 * 48;

 private:
  // A whole media RTP packet (not RED) that has arrived.
  bool Seen(uint16_t seq) const;
  void Keep(std::vector<uint8_t> packet, uint16_t seq);
  // The header as parsed once on arrival (with the registered extensions).
  bool ParseLocked(const uint8_t* packet, size_t length, RTPHeader* header) const;
  // `header` is `packet`'s, parsed by the caller.
  bool DeliverMedia(const uint8_t* packet, size_t length, const RTPHeader& header, bool recovered);
  void TryRecover(const uint8_t* fec, size_t fec_length, uint32_t ssrc);

  RTPReceiverVideo video_;
  const uint8_t media_pt_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  uint8_t red_pt_, fec_pt_;           // under lock_
  RtpHeaderExtensionMap extensions_;  // under lock_
  uint32_t remote_ssrc_ = 0;          // under lock_
  RtpStreamReceiverStats stats_;      // under lock_

  struct Kept {
    uint16_t seq;
    std::vector<uint8_t> packet;
  };
  std::deque<Kept> kept_;  // network thread only
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTP_STREAM_RECEIVER_H_
