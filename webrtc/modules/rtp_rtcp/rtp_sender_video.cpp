/*
 * Cuts an encoded video frame into RTP packets and hands them to the RTP sender, with RED wrapping
 * and FEC packets when those are enabled. SendVideo resets the frame's FEC state and picks a
 * packetiser by codec; each packetiser slices the frame to the sender's payload limit and passes
 * every built packet to SendVideoPacket. With FEC on, that method keeps plain copies of the
 * protected packets, sends the RED form, and on the marker packet lets SendFecPackets compute
 * parity over the copies. The marker therefore has to sit on the frame's last packet. Settings are
 * copied to locals under lock_, which is released before the RTP sender is called.
 */
#include "webrtc/modules/rtp_rtcp/rtp_sender_video.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "webrtc/modules/rtp_rtcp/rtp_sender.h"
#include "webrtc/modules/rtp_rtcp/wire/h264_nalu.h"
#include "webrtc/modules/rtp_rtcp/wire/red.h"
#include "webrtc/modules/rtp_rtcp/wire/ulpfec.h"
#include "webrtc/modules/rtp_rtcp/wire/vp8_payload_descriptor.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

// Case-insensitive prefix test, so "h264" and "H264-SVC" both match "H264". A name shorter than
// the literal fails at its terminating zero: "H26" does not match "H264". The casts to unsigned
// char are needed because std::tolower is undefined for negative values other than EOF.
bool PayloadNameStartsWith(const char* name, const char* literal) {
  if (name == nullptr) return false;
  for (; *literal; ++name, ++literal) {
    if (*name == 0 || std::tolower(static_cast<unsigned char>(*name)) !=
                          std::tolower(static_cast<unsigned char>(*literal))) {
      return false;
    }
  }
  return true;
}

RTPSenderVideo::RTPSenderVideo(int32_t id, RTPSenderInterface* rtp_sender)
    : id_(id), rtp_sender_(rtp_sender), lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

RTPSenderVideo::~RTPSenderVideo() = default;

// The codec type comes from the name prefix alone; any other name, null included, becomes generic.
// The object handed back through payload stays owned by payloads_, so the caller must not delete
// it or use it after this sender is gone.
int32_t RTPSenderVideo::RegisterVideoPayload(const char* name, int8_t payload_type,
                                             uint32_t rate_limit, Payload*& payload) {
  CriticalSectionScoped cs(lock_.get());
  RtpVideoCodecTypes type = kRtpVideoGeneric;
  if (PayloadNameStartsWith(name, "VP8")) {
    type = kRtpVideoVp8;
  } else if (PayloadNameStartsWith(name, "H264") || PayloadNameStartsWith(name, "OPENH264")) {
    // OPENH264 has its own test because the match is anchored at the start of the name, where
    // "H264" would not be found.
    type = kRtpVideoH264;
  }
  std::unique_ptr<Payload> p(new Payload);
  std::strncpy(p->name, name != nullptr ? name : "", sizeof(p->name) - 1);
  p->videoCodecType = type;
  p->maxRate = rate_limit;
  p->audio = false;
  payload = p.get();
  payloads_.push_back(std::move(p));
  (void)payload_type;
  return 0;
}

// Disabling zeroes both payload types. The collected packets are dropped either way, so a FEC
// group never mixes packets gathered before and after a change of settings.
int32_t RTPSenderVideo::SetGenericFECStatus(bool enable, uint8_t red_payload_type,
                                            uint8_t fec_payload_type) {
  CriticalSectionScoped cs(lock_.get());
  fec_enabled_ = enable;
  red_payload_type_ = enable ? red_payload_type : 0;
  fec_payload_type_ = enable ? fec_payload_type : 0;
  fec_media_.clear();
  return 0;
}

bool RTPSenderVideo::FECEnabled() const {
  CriticalSectionScoped cs(lock_.get());
  return fec_enabled_;
}

int32_t RTPSenderVideo::SetFecParameters(const FecProtectionParams& key,
                                         const FecProtectionParams& delta) {
  CriticalSectionScoped cs(lock_.get());
  key_fec_params_ = key;
  delta_fec_params_ = delta;
  return 0;
}

uint16_t RTPSenderVideo::FECPacketOverhead() const {
  // The RTP sender is asked without our lock: it switches our start-code
  // mode under its send lock (lock order in rtp_sender.h).
  if (!FECEnabled()) return 0;
  // A FEC packet carries the media packet's bytes behind its fixed header,
  // plus RED, FEC and level headers (long mask); keep it within the limit.
  const uint16_t header = rtp_sender_->RTPHeaderLength();
  // One RED byte, the FEC header, a level header of 2 length and 6 mask bytes, and whatever the
  // RTP header holds beyond its fixed part. With a 20-byte header that is kFecHeaderSize + 17, as
  // 8 of the 20 bytes are extension that the FEC packet must carry as payload.
  return static_cast<uint16_t>(1 + ulpfec::kFecHeaderSize + 2 + 6 + (header - kRtpHeaderSize));
}

void RTPSenderVideo::SetSelectiveRetransmissions(uint8_t settings) {
  CriticalSectionScoped cs(lock_.get());
  retransmission_settings_ = settings;
}

int32_t RTPSenderVideo::EnableSendingH264StartCode(bool enable) {
  {
    CriticalSectionScoped cs(lock_.get());
    start_code_ = enable;
  }
  WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_, "RTPSenderVideo::%s() enabled %d",
               "EnableSendingH264StartCode", enable ? 1 : 0);
  return 0;
}

bool RTPSenderVideo::SendingH264StartCode() const {
  CriticalSectionScoped cs(lock_.get());
  return start_code_;
}

// The packetisers ask for this once per frame, so a change of the retransmission settings takes
// effect with the next frame and not in the middle of one.
StorageType RTPSenderVideo::MediaStorage() const {
  CriticalSectionScoped cs(lock_.get());
  return (retransmission_settings_ & kRetransmitBaseLayer) ? kAllowRetransmission
                                                           : kDontRetransmit;
}

// Entry point for one frame: a null or empty payload and an unknown codec type give -1, and a
// positive result from a packetiser is folded to 0.
int32_t RTPSenderVideo::SendVideo(RtpVideoCodecTypes video_type, FrameType frame_type,
                                  int8_t payload_type, uint32_t capture_timestamp,
                                  int64_t capture_time_ms, uint8_t* payload, uint32_t size,
                                  const RTPFragmentationHeader* fragmentation,
                                  const RTPVideoHeader* rtp_video_header) {
  if (payload == nullptr || size == 0) return -1;
  {
    CriticalSectionScoped cs(lock_.get());
    // The rate is fixed here for the whole frame, so SetFecParameters called while the frame is
    // going out only affects the next one.
    current_fec_params_ = frame_type == kVideoFrameKey ? key_fec_params_ : delta_fec_params_;
    num_first_partition_ = 0;
    // Packets can be left over when the previous frame failed before its marker packet. Without
    // this they would join this frame's FEC group.
    fec_media_.clear();
  }
  int32_t result;
  switch (video_type) {
    case kRtpVideoH264:
      result = SendH264(frame_type, payload_type, capture_timestamp, capture_time_ms, payload,
                        size, rtp_video_header);
      break;
    case kRtpVideoVp8:
      result = SendVP8(frame_type, payload_type, capture_timestamp, capture_time_ms, payload, size,
                       fragmentation, rtp_video_header);
      break;
    case kRtpVideoGeneric:
      result = SendGeneric(frame_type, payload_type, capture_timestamp, capture_time_ms, payload,
                           size);
      break;
    default:
      return -1;
  }
  return result > 0 ? 0 : result;
}

// The mode is read once per frame, so switching it during a send cannot mix the two ways of
// cutting within one access unit.
int32_t RTPSenderVideo::SendH264(FrameType frame_type, int8_t payload_type,
                                 uint32_t capture_timestamp, int64_t capture_time_ms,
                                 uint8_t* payload, uint32_t size,
                                 const RTPVideoHeader* rtp_video_header) {
  if (SendingH264StartCode()) {
    return SendH264WithStartCode(frame_type, payload_type, capture_timestamp, capture_time_ms,
                                 payload, size, rtp_video_header);
  }
  return SendH264WithoutStartCode(frame_type, payload_type, capture_timestamp, capture_time_ms,
                                  payload, size, rtp_video_header);
}

// Slices the access unit as raw bytes, start codes included and without regard to NAL unit
// borders, so the receiver gets the frame back by joining the payloads. With 1452 bytes of room,
// 4000 bytes become 1452, 1452 and 1096.
int32_t RTPSenderVideo::SendH264WithStartCode(FrameType frame_type, int8_t payload_type,
                                              uint32_t capture_timestamp,
                                              int64_t capture_time_ms, uint8_t* payload,
                                              uint32_t size,
                                              const RTPVideoHeader* rtp_video_header) {
  uint8_t packet[kIpPacketSize] = {};
  const uint8_t nal = ModuleRTPUtility::GetH264NaluPayload(payload, size);
  if (nal == 0) {
    WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_,
                 "%s Error bitstream, need contain h264 start codes prefix with leading bytes.",
                 "SendH264WithStartCode");
    return -1;
  }
  const uint16_t header_length = rtp_sender_->RTPHeaderLength();
  const uint16_t piece_size = rtp_sender_->MaxDataPayloadLength();
  const bool update_property = rtp_video_header != nullptr && rtp_video_header->width != 0 &&
                               rtp_video_header->height != 0;
  if (size == 0 || piece_size == 0) return 0;
  // Bits 0x60 of the NAL header are nal_ref_idc. Zero means no other picture refers to this one,
  // so its loss does not spread and FEC is not spent on it: 0x65 is protected, 0x01 is not.
  const bool protect = (nal & 0x60) != 0;
  const StorageType storage = MediaStorage();

  uint32_t offset = 0;
  bool first = true;
  while (offset < size) {
    const uint32_t remaining = size - offset;
    const bool last = remaining <= piece_size;
    const uint16_t piece = static_cast<uint16_t>(last ? remaining : piece_size);
    // This has to come before BuildRTPheader, which writes the current property value into the
    // header extension. It is repeated for each packet because the first-packet flag changes after
    // the first one.
    if (update_property) {
      rtp_sender_->SetVideoFrameProperty(rtp_video_header->width, rtp_video_header->height,
                                         frame_type == kVideoFrameKey, first, 1);
    }
    // The first packet is assembled in our buffer; later ones in place,
    // over the tail of the previous piece that has already been handed on.
    const bool in_place = !first && offset >= header_length;
    // With a 20-byte header and 1452-byte pieces, the second header lands on bytes 1432 to 1451 of
    // the payload, directly before its piece at 1452. Only the header is written and the piece
    // itself is not copied. If the offset were smaller than the header, the local buffer is used,
    // as the header would start before the payload.
    uint8_t* out = in_place ? payload + offset - header_length : packet;
    const int32_t built =
        rtp_sender_->BuildRTPheader(out, payload_type, last, capture_timestamp, true, true);
    // The piece's position behind the header was computed from header_length, so a header of
    // another size would leave a gap or overwrite media bytes.
    if (built != header_length) {
      WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_,
                   "%s()  build RTP header failed (expRtpHeadSize %d, actRtpHeadSize %d) %s:Ln%d",
                   "SendH264WithStartCode", header_length, built, __FILE__, __LINE__);
      return -1;
    }
    if (!in_place) std::memcpy(packet + header_length, payload + offset, piece);
    // A failed send is logged and the loop goes on: the remaining pieces still go out and the
    // frame still returns 0. Only a header failure ends the frame.
    if (SendVideoPacket(out, piece, header_length, capture_timestamp, capture_time_ms, storage,
                        protect) == -1) {
      WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_,
                   "RTPSenderVideo::SendH264 failed to send packet number %d",
                   rtp_sender_->SequenceNumber());
    }
    offset += piece;
    first = false;
  }
  return 0;
}

// Sends each NAL unit without its start code and never puts two units into one packet. A unit
// larger than the payload limit is cut into plain pieces.
int32_t RTPSenderVideo::SendH264WithoutStartCode(FrameType frame_type, int8_t payload_type,
                                                 uint32_t capture_timestamp,
                                                 int64_t capture_time_ms, uint8_t* payload,
                                                 uint32_t size,
                                                 const RTPVideoHeader* rtp_video_header) {
  uint8_t packet[kIpPacketSize] = {};
  const uint16_t header_length = rtp_sender_->RTPHeaderLength();
  const uint16_t piece_size = rtp_sender_->MaxDataPayloadLength();
  if (size == 0 || piece_size == 0) return 0;
  const StorageType storage = MediaStorage();
  uint32_t pos = 0;
  while (pos < size) {
    size_t nal_length = 0;
    const uint8_t* nal = ModuleRTPUtility::ExtractNaluPayload(payload + pos, size - pos, &nal_length);
    if (nal == nullptr || nal_length == 0) return 0;
    const uint32_t nal_offset = static_cast<uint32_t>(nal - payload);
    // The marker belongs to the last piece of the unit that runs to the end of the buffer. In a
    // 2018-byte frame whose last unit starts at 17 and is 2001 bytes long, 17 + 2001 reaches 2018,
    // so only that unit's final piece gets it.
    const bool reaches_end = nal_offset + nal_length >= size;
    uint32_t done = 0;
    bool first = true;
    while (done < nal_length) {
      const uint32_t remaining = static_cast<uint32_t>(nal_length) - done;
      const bool last_piece = remaining <= piece_size;
      const uint16_t piece = static_cast<uint16_t>(last_piece ? remaining : piece_size);
      const uint32_t piece_offset = nal_offset + done;
      // In place only where the bytes in front belong to this access unit.
      const bool in_place = !first && piece_offset >= header_length;
      uint8_t* out = in_place ? payload + piece_offset - header_length : packet;
      const int32_t built = rtp_sender_->BuildRTPheader(out, payload_type, reaches_end && last_piece,
                                                        capture_timestamp, true, true);
      if (built != header_length) {
        WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_,
                     "%s()  build RTP header failed (expRtpHeadSize %d, actRtpHeadSize %d) %s:Ln%d",
                     "SendH264WithoutStartCode", header_length, built, __FILE__, __LINE__);
        return -1;
      }
      if (!in_place) std::memcpy(packet + header_length, payload + piece_offset, piece);
      // Packets of this mode are not collected for FEC. With FEC enabled they are still wrapped in
      // RED, and the marker packet then finds an empty group and adds no parity.
      if (SendVideoPacket(out, piece, header_length, capture_timestamp, capture_time_ms, storage,
                          false) == -1) {
        WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_,
                     "RTPSenderVideo::SendH264 failed to send packet number %d",
                     rtp_sender_->SequenceNumber());
      }
      done += piece;
      first = false;
    }
    // For a unit at offset 4 with length 3, the next four-byte start code begins at 7; pos becomes
    // 8, where the remaining 0 0 1 is still found by the next search.
    pos = nal_offset + static_cast<uint32_t>(nal_length) + 1;  // past the next code's zero
    if (pos >= size) break;
  }
  (void)frame_type;
  (void)rtp_video_header;
  return 0;
}

// Builds every packet in the local buffer, so the caller's payload stays untouched. Unlike the
// H.264 and VP8 paths, the first failed send ends the frame with -1. Only key frames are offered
// to FEC.
int32_t RTPSenderVideo::SendGeneric(FrameType frame_type, int8_t payload_type,
                                    uint32_t capture_timestamp, int64_t capture_time_ms,
                                    const uint8_t* payload, uint32_t size) {
  uint8_t packet[kIpPacketSize];
  const uint16_t header_length = rtp_sender_->RTPHeaderLength();
  const uint16_t piece_size = rtp_sender_->MaxDataPayloadLength();
  if (piece_size == 0) return -1;
  const StorageType storage = MediaStorage();
  uint32_t offset = 0;
  while (offset < size) {
    const uint32_t remaining = size - offset;
    const bool last = remaining <= piece_size;
    const uint16_t piece = static_cast<uint16_t>(last ? remaining : piece_size);
    if (rtp_sender_->BuildRTPheader(packet, payload_type, last, capture_timestamp) !=
        header_length) {
      return -1;
    }
    std::memcpy(packet + header_length, payload + offset, piece);
    if (SendVideoPacket(packet, piece, header_length, capture_timestamp, capture_time_ms, storage,
                        frame_type == kVideoFrameKey) == -1) {
      return -1;
    }
    offset += piece;
  }
  return 0;
}

// Cuts each partition separately, so a packet never holds bytes of two partitions, and puts a
// descriptor before each piece. Without a VP8 header the descriptor keeps its default fields.
int32_t RTPSenderVideo::SendVP8(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                int64_t capture_time_ms, const uint8_t* payload, uint32_t size,
                                const RTPFragmentationHeader* fragmentation,
                                const RTPVideoHeader* rtp_video_header) {
  Vp8PayloadDescriptor descriptor;
  if (rtp_video_header != nullptr && rtp_video_header->codec == kRtpVideoVp8) {
    const RTPVideoHeaderVP8& info = rtp_video_header->vp8;
    descriptor.non_reference = info.nonReference;
    // A negative value marks the field as absent and is passed on as -1. Other values are masked
    // to the width of their field on the wire: 15 bits here, so 0x8001 becomes 1, then 8 bits, 2
    // bits and 5 bits for the ones below.
    descriptor.picture_id = info.pictureId >= 0 ? static_cast<int16_t>(info.pictureId & 0x7FFF) : -1;
    descriptor.tl0_pic_idx = info.tl0PicIdx >= 0 ? static_cast<int16_t>(info.tl0PicIdx & 0xFF) : -1;
    descriptor.temporal_idx = info.temporalIdx >= 0 ? static_cast<int8_t>(info.temporalIdx & 0x3) : -1;
    descriptor.layer_sync = info.layerSync;
    descriptor.key_idx = info.keyIdx >= 0 ? static_cast<int8_t>(info.keyIdx & 0x1F) : -1;
  }
  // Partitions from the fragmentation header when it covers the frame, else
  // the whole frame as partition 0.
  std::vector<std::pair<uint32_t, uint32_t>> partitions;
  if (fragmentation != nullptr && fragmentation->fragmentationVectorSize > 0 &&
      fragmentation->fragmentationOffset.size() >= fragmentation->fragmentationVectorSize &&
      fragmentation->fragmentationLength.size() >= fragmentation->fragmentationVectorSize) {
    for (uint16_t i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
      const uint32_t offset = fragmentation->fragmentationOffset[i];
      const uint32_t length = fragmentation->fragmentationLength[i];
      // The offset is tested first so that size - offset cannot wrap, and the sum offset + length,
      // which could overflow, is never formed. This runs before any packet is built, so a bad
      // table sends nothing.
      if (offset > size || length > size - offset) return -1;
      // Empty partitions are left out because they would yield no packet: an empty last one would
      // leave the frame without a marker.
      if (length > 0) partitions.push_back({offset, length});
    }
  }
  if (partitions.empty()) partitions.push_back({0, size});
  {
    CriticalSectionScoped cs(lock_.get());
    num_first_partition_ = partitions.front().second;
  }
  // Base-layer packets follow the base-layer setting, higher temporal layers
  // theirs.
  StorageType storage = MediaStorage();
  // A temporal index of 0 or -1 (no layer information) keeps the base-layer choice made above.
  if (descriptor.temporal_idx > 0) {
    CriticalSectionScoped cs(lock_.get());
    storage = (retransmission_settings_ & kRetransmitHigherLayers) ? kAllowRetransmission : kDontRetransmit;
  }

  uint8_t packet[kIpPacketSize];
  const uint16_t header_length = rtp_sender_->RTPHeaderLength();
  // The length is measured before the start bit and partition id are set. Both live in the
  // descriptor's mandatory first byte, so they do not change it.
  const size_t descriptor_max = vp8::DescriptorLength(descriptor);
  const uint16_t data_size = rtp_sender_->MaxDataPayloadLength();
  // Guarantees a piece size of at least one byte; otherwise the subtraction below would wrap or
  // the loop would never advance.
  if (data_size <= descriptor_max) return -1;
  const uint32_t piece_size = static_cast<uint32_t>(data_size - descriptor_max);
  for (size_t p = 0; p < partitions.size(); ++p) {
    uint32_t offset = partitions[p].first;
    const uint32_t end = offset + partitions[p].second;
    bool first = true;
    while (offset < end) {
      const uint32_t piece = std::min(piece_size, end - offset);
      // True only for the final piece of the final partition, so the marker closes the frame and
      // not each partition.
      const bool last = p + 1 == partitions.size() && offset + piece == end;
      if (rtp_sender_->BuildRTPheader(packet, payload_type, last, capture_timestamp) != header_length) {
        WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_, "%s() build RTP header failed", "SendVP8");
        return -1;
      }
      descriptor.start_of_partition = first;
      // The partition index field has 3 bits, so the ninth partition and later ones share the
      // value 7.
      descriptor.partition_id = static_cast<uint8_t>(p > 7 ? 7 : p);
      const size_t written = vp8::WriteDescriptor(descriptor, packet + header_length, descriptor_max);
      if (written == 0) return -1;
      std::memcpy(packet + header_length + written, payload + offset, piece);
      if (SendVideoPacket(packet, static_cast<uint16_t>(written + piece), header_length, capture_timestamp,
                          capture_time_ms, storage, true) == -1) {
        WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_, "RTPSenderVideo::SendVP8 failed to send packet number %d",
                     rtp_sender_->SequenceNumber());
      }
      offset += piece;
      first = false;
    }
  }
  return 0;
}

// Returns -1 if the packet could not be wrapped or sent, or if the FEC packets that follow the
// marker failed, even when the media packet itself went out.
int32_t RTPSenderVideo::SendVideoPacket(uint8_t* data_buffer, uint16_t payload_length,
                                        uint16_t rtp_header_length, uint32_t capture_timestamp,
                                        int64_t capture_time_ms, StorageType storage,
                                        bool protect) {
  bool fec;
  uint8_t red_pt;
  {
    CriticalSectionScoped cs(lock_.get());
    fec = fec_enabled_;
    red_pt = red_payload_type_;
  }
  if (!fec) {
    return rtp_sender_->SendToNetwork(data_buffer, payload_length, rtp_header_length,
                                      capture_time_ms, storage);
  }
  // Byte 1 of an RTP header holds the marker in its top bit and the payload type in the other
  // seven.
  const bool marker = (data_buffer[1] & 0x80) != 0;
  if (protect) {
    CriticalSectionScoped cs(lock_.get());
    // The plain packet is copied because H.264 pieces lie in the caller's buffer, where the next
    // header overwrites this packet's tail. Packets beyond kMaxMediaPackets are sent without
    // protection, and a rate of 0 collects nothing.
    if (current_fec_params_.fec_rate > 0 && fec_media_.size() < ulpfec::kMaxMediaPackets) {
      fec_media_.emplace_back(data_buffer, data_buffer + rtp_header_length + payload_length);
    }
  }
  uint8_t red_packet[kIpPacketSize];
  const size_t red_length = red::Encapsulate(data_buffer, rtp_header_length, payload_length,
                                             red_pt, red_packet, sizeof(red_packet));
  if (red_length == 0) return -1;
  int32_t result = rtp_sender_->SendToNetwork(red_packet, static_cast<int>(red_length) - rtp_header_length,
                                              rtp_header_length, capture_time_ms, storage);
  if (marker) {
    if (SendFecPackets(capture_timestamp, capture_time_ms) < 0) result = -1;
  }
  return result;
}

// Sends the parity packets for the group collected so far. They reuse the frame's timestamp and
// follow its marker packet.
int32_t RTPSenderVideo::SendFecPackets(uint32_t capture_timestamp, int64_t capture_time_ms) {
  std::vector<std::vector<uint8_t>> media;
  int fec_rate;
  uint8_t red_pt, fec_pt;
  {
    CriticalSectionScoped cs(lock_.get());
    // Swapping empties the shared list and moves the packets out, so the parity is computed and
    // sent without holding the lock.
    media.swap(fec_media_);
    fec_rate = current_fec_params_.fec_rate;
    red_pt = red_payload_type_;
    fec_pt = fec_payload_type_;
  }
  if (media.empty()) return 0;
  std::vector<ulpfec::MediaPacket> views;
  // The views only point into media, which therefore has to stay alive and unchanged until
  // Generate has returned.
  for (const auto& m : media) views.push_back({m.data(), m.size()});
  const auto fec_payloads = ulpfec::Generate(views, ulpfec::NumFecPackets(static_cast<int>(views.size()), fec_rate));
  int32_t result = 0;
  for (const auto& fec_payload : fec_payloads) {
    uint8_t packet[kIpPacketSize];
    const int32_t header_length =
        rtp_sender_->BuildRTPheader(packet, static_cast<int8_t>(red_pt), false, capture_timestamp);
    // The extra 1 is the RED byte. A parity packet that does not fit is skipped and reported
    // through the result, while the others are still sent.
    if (header_length < 0 ||
        header_length + 1 + fec_payload.size() > static_cast<size_t>(rtp_sender_->MaxPayloadLength())) {
      result = -1;
      continue;
    }
    // The last block of a RED packet has a one-byte header: a zero top bit and the block's payload
    // type. Here the FEC data is the only block.
    packet[header_length] = fec_pt;
    std::memcpy(packet + header_length + 1, fec_payload.data(), fec_payload.size());
    if (rtp_sender_->SendToNetwork(packet, static_cast<int>(fec_payload.size()) + 1, header_length,
                                   capture_time_ms, kDontRetransmit) < 0) {
      result = -1;
    } else {
      // Counts header, RED byte and parity, which is the whole packet, and only after a successful
      // send.
      rtp_sender_->UpdateFecSent(header_length + 1 + static_cast<int>(fec_payload.size()));
    }
  }
  return result;
}

}  // namespace webrtc
