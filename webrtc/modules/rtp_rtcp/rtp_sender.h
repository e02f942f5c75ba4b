// RTP sender of one stream: SSRC, sequence numbers, timestamps, the header
// with CSRCs and the one-byte extension block (frame-property value),
// the packet history for resends, the resend rule for NACK lists and the
// send statistics. Owns its video sender (H.264 packetisation, RED/FEC).
//
// Threads: media packets are built on the encoding thread, NACK lists are
// answered on the UDP receive thread, statistics are read from
// "ProcessThread". The send lock guards counters, the frame-property value
// and the header state; it is never held while the transport or the pacer
// is called. `clock`, `transport` and `pacer` (may be null) must outlive it.
//
// Lock order: the send lock, then the video sender's lock. Only
// SetSendVideoWithStartCode holds both; the video sender never calls this
// sender while it holds its own lock.
#ifndef WEBRTC_MODULES_RTP_RTCP_RTP_SENDER_H_
#define WEBRTC_MODULES_RTP_RTCP_RTP_SENDER_H_

#include <deque>
#include <list>
#include <memory>
#include <utility>

#include "webrtc/modules/pacing/paced_sender.h"
#include "webrtc/modules/rtp_rtcp/rtp_packet_history.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"
#include "webrtc/transport.h"

namespace webrtc {

class RTPSenderVideo;

// What a media sender (the video packetiser) needs of the RTP sender: the
// header of each packet, the room for its payload, the frame-property value,
// and the way to the network. Implemented by RTPSender.
class RTPSenderInterface {
 public:
  virtual uint32_t SSRC() const = 0;
  virtual uint32_t Timestamp() const = 0;
  // Header length written, or -1. The timestamp is the start timestamp plus
  // `capture_timestamp` when provided, else the previous one.
  virtual int32_t BuildRTPheader(uint8_t* buffer, int8_t payload_type, bool marker_bit, uint32_t capture_timestamp,
                                 bool timestamp_provided = true, bool increment_sequence_number = true) = 0;
  // Header bytes of every packet (fixed header, CSRCs, extension block).
  virtual uint16_t RTPHeaderLength() const = 0;
  virtual uint16_t SequenceNumber() const = 0;
  // Largest packet (header included), and the payload bytes that fit
  // behind the header (and the RED/FEC overhead).
  virtual uint16_t MaxPayloadLength() const = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual uint16_t PacketOverHead() const = 0;
  virtual int32_t SetVideoFrameProperty(int width, int height, bool is_key, bool first_packet, int flag_value) = 0;
  // H.264 access units as they are, start codes included (true), or NAL
  // units cut apart without them.
  virtual int32_t SetSendVideoWithStartCode(bool enable) = 0;
  // Stores (per `storage`), then hands the packet to the pacer or the
  // transport. 0, or -1 when the transport failed.
  virtual int32_t SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length, int64_t capture_time_ms,
                                StorageType storage) = 0;
  // Counts a FEC packet that left (bytes, header included).
  virtual void UpdateFecSent(int length) = 0;

 protected:
  virtual ~RTPSenderInterface() = default;
};

class RTPSender : public RTPSenderInterface {
 public:
  enum { kNackWindowSize = 60, kDefaultHistorySize = 1000 };

  RTPSender(int32_t id, Clock* clock, Transport* transport, PacedSender* pacer);
  ~RTPSender() override;

  RTPSenderVideo* Video() { return video_.get(); }

  void SetSSRC(uint32_t ssrc);
  uint32_t SSRC() const override;
  void SetSequenceNumber(uint16_t seq);
  uint16_t SequenceNumber() const override;
  void SetStartTimestamp(uint32_t timestamp);
  uint32_t StartTimestamp() const;
  uint32_t Timestamp() const override;  // of the newest packet built
  void SetCSRCs(const uint32_t* csrcs, uint8_t count);
  void SetSendingMediaStatus(bool sending);
  bool SendingMedia() const;

  // Largest packet (header included) and the per-packet transport overhead.
  int32_t SetMaxPayloadLength(uint16_t length, uint16_t packet_overhead);
  uint16_t MaxPayloadLength() const override;
  uint16_t PacketOverHead() const override;
  uint16_t RTPHeaderLength() const override;
  uint16_t MaxDataPayloadLength() const override;

  int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
  int32_t SetVideoFrameProperty(int width, int height, bool is_key, bool first_packet,
                                int flag_value) override;
  int32_t SetSendVideoWithStartCode(bool enable) override;
  uint32_t VideoFrameProperty() const;
  uint16_t BuildRTPHeaderExtension(uint8_t* data) const;
  uint8_t BuildVideoFramePropertyExtension(uint8_t* data) const;

  int32_t BuildRTPheader(uint8_t* buffer, int8_t payload_type, bool marker_bit,
                         uint32_t capture_timestamp, bool timestamp_provided = true,
                         bool increment_sequence_number = true) override;

  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;

  int32_t SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length,
                        int64_t capture_time_ms, StorageType storage) override;
  // Pacer callback: sends a stored packet now.
  bool TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms);

  // Resends leave at no more than the target send rate over any 1-second
  // window; a request beyond it is dropped (counted, not retired). 0 sets no
  // limit (nothing told yet).
  void SetTargetSendBitrate(uint32_t bitrate_bps);
  uint32_t NackRequestsDropped() const;

  int32_t ReSendPacket(uint16_t sequence_number, uint32_t min_resend_time_ms, bool& retired);
  // Answers a NACK list. Returns the last retired number; `any_retired`
  // tells whether there was one (0 is a valid sequence number).
  uint16_t OnReceivedNACK(const std::list<uint16_t>& sequence_numbers, uint16_t avg_rtt_ms,
                          bool* any_retired = nullptr);


  // Statistics.
  uint32_t Packets() const;
  uint32_t Bytes() const;  // payload bytes (RTCP sender report octet count)
  uint32_t NackOverheadRate() const;
  uint32_t FecOverheadRate() const;  // bit/s of FEC packets over the last second
  void UpdateFecSent(int length) override;
  uint32_t BitrateSent() const;  // bit/s over the last second
  void ProcessBitrate();

 private:
  int32_t SendPacketToNetwork(const uint8_t* packet, int length);
  void UpdateSent(int length, int header_length, bool is_resend);
  // Under send_lock_: forgets resends older than a second; true when `bytes`
  // more fit in the target rate.
  bool ResendBudgetAllows(int64_t now_ms, int bytes);
  void TraceSent(const uint8_t* packet, int length, int64_t capture_time_ms,
                 StorageType storage) const;

  const int32_t id_;
  Clock* const clock_;
  Transport* const transport_;
  PacedSender* const pacer_;
  std::unique_ptr<CriticalSectionWrapper> send_lock_;
  RTPPacketHistory history_;
  std::unique_ptr<RTPSenderVideo> video_;

  // Under send_lock_.
  uint32_t ssrc_;
  uint16_t sequence_number_;
  uint32_t start_timestamp_;
  uint32_t timestamp_ = 0;
  uint32_t csrcs_[kRtpMaxCsrcs] = {};
  uint8_t num_csrcs_ = 0;
  bool sending_media_ = true;
  uint16_t max_payload_length_ = kIpPacketSize - 28;
  uint16_t packet_overhead_ = 28;
  RtpHeaderExtensionMap extensions_;
  uint32_t video_frame_property_ = 0;
  uint32_t packets_sent_ = 0;
  uint32_t payload_bytes_sent_ = 0;
  uint64_t total_bytes_sent_ = 0;
  uint64_t bytes_at_last_rate_ = 0;
  int64_t last_rate_ms_;
  uint32_t bitrate_sent_bps_ = 0;
  uint32_t nack_byte_count_[kNackWindowSize] = {};
  int64_t nack_byte_count_times_[kNackWindowSize] = {};
  uint64_t nack_bytes_total_ = 0;
  uint64_t nack_bytes_at_last_rate_ = 0;
  uint32_t nack_bitrate_bps_ = 0;
  uint32_t target_send_bitrate_bps_ = 0;
  std::deque<std::pair<int64_t, int>> resends_last_second_;  // (time ms, bytes)
  int64_t resend_bytes_last_second_ = 0;
  uint32_t nack_requests_dropped_ = 0;
  uint64_t fec_bytes_total_ = 0;
  uint64_t fec_bytes_at_last_rate_ = 0;
  uint32_t fec_bitrate_bps_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_RTP_SENDER_H_
