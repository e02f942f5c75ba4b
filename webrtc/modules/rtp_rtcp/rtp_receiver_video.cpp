/*
 * Types incoming video payloads and hands them to the data callback. ReceivePacket settles whether
 * the packet opens a picture, takes the lock and dispatches by codec; the codec method fills in
 * the frame type, first-packet flag and picture size, and Deliver releases the lock and calls out.
 * Later packets of a picture do not reveal their type, so H.264 and VP8 keep the last one in
 * last_frame_type_, which makes the order of arrival matter. A valid frame property takes
 * precedence over what the payload bytes say about the first packet.
 */
#include "webrtc/modules/rtp_rtcp/rtp_receiver_video.h"

#include "webrtc/modules/rtp_rtcp/wire/vp8_payload_descriptor.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

struct CodecRow {
  RtpVideoCodecTypes rtp;
  int header;
};
// A type without a row gets 0 from VideoHeaderCodec, the same value as generic.
constexpr CodecRow kCodecTable[] = {
    {kRtpVideoGeneric, 0}, {kRtpVideoFec, 11}, {kRtpVideoVp8, 8}, {kRtpVideoH264, 13}};

// Index just past the first 00 00 01 at or after `from`, or 0.
size_t StartCodeEnd(const uint8_t* data, size_t length, size_t from) {
  // Written as i + 3 <= length because length - 3 would wrap around for payloads under three
  // bytes.
  for (size_t i = from; i + 3 <= length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
  }
  // 0 is free to mean "none", since a match ends at index 3 or later.
  return 0;
}

bool OpensWithStartCode(const uint8_t* data, size_t length) {
  // End 4 covers the four-byte start code 00 00 00 01. Byte 0 itself is not checked in that case,
  // so 09 00 00 01 counts as well.
  const size_t end = StartCodeEnd(data, length, 0);
  return end == 3 || end == 4;  // 00 00 01 at byte 0 or 1
}

// The picture size of a valid frame-property value, else 0 x 0.
void SizeFromFrameProperty(WebRtcRTPHeader* header) {
  const uint32_t property = header->header.extension.videoFrameProperty;
  header->type.width = 0;
  header->type.height = 0;
  if (property & kFramePropertyValid) {
    // Bits 0-7 hold the width in units of 16 pixels, bits 8-12 the width term and bits 16-19 the
    // height term of the aspect ratio.
    const uint32_t units = property & 0xFF;
    const uint32_t h_term = (property >> 16) & 0x0F;
    const uint32_t w_term = (property >> 8) & 0x1F;
    // A width term of 0 gives no size (0 x 0) rather than a division by zero.
    if (w_term != 0) {
      // 120 units with terms 16 and 9 give a width of 1920 and a height of 9 * 120 * 16 / 16 =
      // 1080. Multiplying before dividing keeps the precision, and the largest height, 15 * 255 *
      // 16 = 61200, still fits 16 bits.
      header->type.width = static_cast<uint16_t>(units * 16);
      header->type.height = static_cast<uint16_t>(h_term * units * 16 / w_term);
    }
  }
}

}  // namespace

int VideoHeaderCodec(RtpVideoCodecTypes type) {
  for (const CodecRow& row : kCodecTable) {
    if (row.rtp == type) return row.header;
  }
  return 0;
}

// Only the H.264 branch looks at `header`, so it may be null for VP8.
bool RTPPayloadParser::Parse(RTPPayload& payload, const WebRtcRTPHeader* header) {
  switch (payload.type) {
    case kRtpVideoH264:
      return ParseH264(payload, header);
    case kRtpVideoVp8:
      return ParseVP8(payload);
    default:
      return false;
  }
}

bool RTPPayloadParser::ParseVP8(RTPPayload& payload) {
  Vp8PayloadDescriptor descriptor;
  size_t header_length = 0;
  // A descriptor that fills the whole payload is refused, which guarantees that the frame tag byte
  // read below lies inside the payload.
  if (payload.type != kRtpVideoVp8 || payload.data == nullptr ||
      !vp8::ParseDescriptor(payload.data, payload.length, &descriptor, &header_length) ||
      header_length >= payload.length) {
    WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, -1, "%s Error parsing VP8 payload descriptor: _dataLength %d",
                 "ParseVP8", static_cast<int>(payload.length));
    return false;
  }
  payload.header_length = header_length;
  // For the payload 10 50 2A the descriptor is one byte and opens partition 0; the tag 0x50 has
  // bit 0 clear, so it is a key frame. A tag of 0x51 would make it a delta frame.
  payload.first_packet = descriptor.start_of_partition && descriptor.partition_id == 0;
  // The frame tag's first byte opens partition 0: bit 0 clear is a key frame.
  payload.frame_type = payload.first_packet && (payload.data[header_length] & 0x01) == 0
                           ? RTPPayload::kIFrame
                           : RTPPayload::kPFrame;
  return true;
}

bool RTPPayloadParser::ParseH264(RTPPayload& payload, const WebRtcRTPHeader* header) {
  // A valid frame property settles the type without reading the payload, so a payload with no
  // start code, or a very short one, passes here. With a null header the NAL units are scanned
  // instead.
  if (payload.type == kRtpVideoH264 && payload.data != nullptr && header != nullptr &&
      (header->header.extension.videoFrameProperty & kFramePropertyValid)) {
    payload.frame_type = (header->header.extension.videoFrameProperty & kFramePropertyKeyFrame)
                             ? RTPPayload::kIFrame
                             : RTPPayload::kPFrame;
    return true;
  }
  if (payload.type != kRtpVideoH264 || payload.data == nullptr || payload.length <= 4) {
    WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, -1,
                 "%s Error parsing H264 payload data; payload too short: _dataLength %d",
                 "ParseH264", static_cast<int>(payload.length));
    return false;
  }
  const uint8_t* data = payload.data;
  const size_t length = payload.length;
  size_t pos = 0;
  // The search resumes at the NAL header byte just read, and each match ends beyond that point, so
  // the loop moves forward and terminates.
  while ((pos = StartCodeEnd(data, length, pos)) != 0) {
    // A start code that closes the payload has no header byte behind it.
    if (pos >= length) break;
    const uint8_t nal = data[pos];
    // A zero header byte ends the scan with a failure, even if another start code follows.
    if (nal == 0) break;
    const uint8_t type = nal & 0x1F;
    // These units can precede the picture data and do not tell its type, so the next unit decides:
    // 09 followed by 65 is typed from 65.
    if (type == 9 || type == 6) continue;  // delimiter, SEI
    // Types 5, 7 and 8 are an IDR slice, SPS and PPS; the two NRI bits must not both be 0. So 0x67
    // (type 7, NRI 3) is a key frame, while 0x41 (type 1) and 0x05 (type 5, NRI 0) are delta
    // frames.
    const bool intra = (nal & 0x60) != 0 && (type == 5 || type == 7 || type == 8);
    payload.frame_type = intra ? RTPPayload::kIFrame : RTPPayload::kPFrame;
    return true;
  }
  WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, -1,
               "%s H264 first payload data MUST contain start code prefix(0x00000001 or "
               "0x000001) per applicable payload_:%u",
               "ParseH264", static_cast<unsigned>(length));
  return false;
}

RTPReceiverVideo::RTPReceiverVideo(RtpData* data_callback)
    : data_callback_(data_callback), lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

RTPReceiverVideo::~RTPReceiverVideo() = default;

int32_t RTPReceiverVideo::DetectFirstPacket(const uint8_t* payload, uint16_t length,
                                            RtpVideoCodecTypes type, bool& is_first) {
  if (type != kRtpVideoH264) return 0;
  if (payload == nullptr || length < 5) return -1;
  // `is_first` is only ever set, not cleared, so the caller must start it at false.
  if (OpensWithStartCode(payload, length)) is_first = true;
  return 0;
}

int32_t RTPReceiverVideo::ReceivePacket(WebRtcRTPHeader* header, const uint8_t* payload,
                                        uint16_t length, RtpVideoCodecTypes type) {
  const uint32_t property = header->header.extension.videoFrameProperty;
  bool is_first = false;
  // A valid property decides even when its first-packet bit is clear; the start code is then not
  // consulted. Without it, VP8 and generic packets pass through with false and work out the flag
  // in their own methods.
  if (property & kFramePropertyValid) {
    is_first = (property & kFramePropertyFirstPacket) != 0;
  } else {
    (void)DetectFirstPacket(payload, length, type, is_first);  // -1: too short, not first
  }
  // Entered by hand because the lock must be released further down, before the callback. Each path
  // below the switch has to leave it exactly once; a new early return without Leave would block
  // the next packet.
  lock_->Enter();
  return ParseVideoCodecSpecificSwitch(header, payload, length, type, is_first, false);
}

int32_t RTPReceiverVideo::ReceiveRecoveredPacketCallback(WebRtcRTPHeader* header,
                                                         const uint8_t* payload, uint16_t length,
                                                         RtpVideoCodecTypes type) {
  // A rebuilt packet is typed by the same first-packet rule as a received one.
  return ReceivePacket(header, payload, length, type);
}

int32_t RTPReceiverVideo::ParseVideoCodecSpecificSwitch(WebRtcRTPHeader* header,
                                                        const uint8_t* payload, uint16_t length,
                                                        RtpVideoCodecTypes type,
                                                        bool is_first_packet, bool flag) {
  header->type.codec = VideoHeaderCodec(type);
  WEBRTC_TRACE(kTraceStream, kTraceRtpRtcp, -1,
               "%s(plType %d timestamp:%u seqN %u payloadLength %u video_type %d "
               "is_frist_packet %d)",
               "ParseVideoCodecSpecificSwitch", header->header.payloadType,
               header->header.timestamp, header->header.sequenceNumber, length,
               static_cast<int>(type), is_first_packet ? 1 : 0);
  switch (type) {
    case kRtpVideoH264:
      return ReceiveH264Codec(header, payload, length, is_first_packet, flag);
    case kRtpVideoVp8:
      return ReceiveVp8Codec(header, payload, length, flag);
    case kRtpVideoGeneric:
      return ReceiveGenericCodec(header, payload, length, is_first_packet, flag);
    // FEC payloads end up here: they have a header codec value but no media to deliver.
    default:
      lock_->Leave();
      return -1;
  }
}

int32_t RTPReceiverVideo::ReceiveVp8Codec(WebRtcRTPHeader* header, const uint8_t* payload,
                                          uint16_t length, bool flag) {
  (void)flag;
  RTPPayload parsed;
  parsed.type = kRtpVideoVp8;
  parsed.data = payload;
  parsed.length = length;
  // A refused packet returns before last_frame_type_ is touched, so the packets after it still
  // inherit the previous type.
  if (!RTPPayloadParser::ParseVP8(parsed)) {
    lock_->Leave();
    WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, -1, "%s rtpPayloadParser.Parse() failed", "ReceiveVp8Codec");
    return -1;
  }
  // The property can override the first-packet flag, but the frame type still comes from the frame
  // tag or the previous packet.
  const uint32_t property = header->header.extension.videoFrameProperty;
  const bool is_first = (property & kFramePropertyValid) ? (property & kFramePropertyFirstPacket) != 0
                                                         : parsed.first_packet;
  // The frame tag is read from the packet that opens partition 0; later
  // packets of the picture take its type.
  if (parsed.first_packet) {
    header->frameType = parsed.frame_type == RTPPayload::kIFrame ? kVideoFrameKey : kVideoFrameDelta;
  } else {
    header->frameType = last_frame_type_;
  }
  last_frame_type_ = header->frameType;
  header->type.isFirstPacket = is_first;
  SizeFromFrameProperty(header);
  // ParseVP8 accepts only descriptors shorter than the payload, so this subtraction leaves at
  // least one byte.
  return Deliver(header, payload + parsed.header_length,
                 static_cast<uint16_t>(length - parsed.header_length), "ReceiveVp8Codec");
}

// After number 11 at timestamp 1000, number 12 at 4000 opens a picture; number 14 at 7000 does
// not, since 13 is missing and may have been the first. The sum is cast back to 16 bits so that 0
// follows 65535. The passed `is_first_packet` counts only with a valid property.
int32_t RTPReceiverVideo::ReceiveGenericCodec(WebRtcRTPHeader* header, const uint8_t* payload,
                                              uint16_t length, bool is_first_packet, bool flag) {
  (void)flag;
  const uint32_t property = header->header.extension.videoFrameProperty;
  const uint16_t seq = header->header.sequenceNumber;
  const uint32_t timestamp = header->header.timestamp;
  bool is_first = is_first_packet;
  FrameType type = kVideoFrameKey;
  if (property & kFramePropertyValid) {
    type = (property & kFramePropertyKeyFrame) ? kVideoFrameKey : kVideoFrameDelta;
  } else {
    // No header of its own: a new timestamp right behind the previous packet
    // opens a picture (after a loss the picture stays without its first).
    is_first = !have_generic_ ||
               (timestamp != last_generic_timestamp_ && seq == static_cast<uint16_t>(last_generic_seq_ + 1));
  }
  // Updated for packets with a property as well, so that a following packet without one is
  // compared with its true predecessor.
  have_generic_ = true;
  last_generic_seq_ = seq;
  last_generic_timestamp_ = timestamp;
  header->frameType = type;
  last_frame_type_ = type;
  header->type.isFirstPacket = is_first;
  SizeFromFrameProperty(header);
  return Deliver(header, payload, length, "ReceiveGenericCodec");
}

int32_t RTPReceiverVideo::Deliver(WebRtcRTPHeader* header, const uint8_t* payload, uint16_t length,
                                  const char* caller) {
  // Receiver state must be final by now: after this line another packet may take the lock. A
  // callback failure therefore does not undo the stored type or numbers.
  lock_->Leave();
  if (data_callback_->OnReceivedPayloadData(payload, length, header) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, -1, "%s data_callback_->OnReceivedPayloadData() failed", caller);
    return -1;
  }
  return 0;
}

int32_t RTPReceiverVideo::ReceiveH264Codec(WebRtcRTPHeader* header, const uint8_t* payload,
                                           uint16_t length, bool is_first_packet, bool flag) {
  // Stays true for packets that are not parsed, so the middle of a picture is delivered untyped by
  // its own bytes.
  bool parsed = true;
  RTPPayload parsed_payload;
  parsed_payload.type = kRtpVideoH264;
  parsed_payload.data = payload;
  parsed_payload.length = length;
  if (is_first_packet && length > 0) {
    parsed = RTPPayloadParser::ParseH264(parsed_payload, header);
    // A failed parse leaves frame_type at its default, kPFrame, so the header and the remembered
    // type become delta even though the packet is not handed on.
    header->frameType =
        parsed_payload.frame_type == RTPPayload::kIFrame ? kVideoFrameKey : kVideoFrameDelta;
  } else {
    header->frameType = last_frame_type_;
  }
  last_frame_type_ = header->frameType;
  header->type.isFirstPacket = is_first_packet;

  SizeFromFrameProperty(header);
  (void)flag;
  if (!parsed) {
    lock_->Leave();
    WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, -1, "%s rtpPayloadParser.Parse() failed",
                 "ReceiveH264Codec");
    return -1;
  }
  return Deliver(header, payload, length, "ReceiveH264Codec");
}

}  // namespace webrtc
