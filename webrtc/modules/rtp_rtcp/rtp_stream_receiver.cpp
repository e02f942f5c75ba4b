/*
 * Takes each datagram from header parsing to the video receiver. IncomingPacket sends a bare media
 * packet straight to DeliverMedia, turns a RED media block back into a plain media packet first,
 * and hands a block of the FEC type to TryRecover, whose rebuilt packet also ends in DeliverMedia.
 * The packets kept there serve both as the duplicate check and as input for later recovery. The
 * lock is held in short scopes around settings and counters; the kept packets are used without it
 * and so belong to the receiving thread.
 */
#include "webrtc/modules/rtp_rtcp/rtp_stream_receiver.h"

#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"
#include "webrtc/modules/rtp_rtcp/wire/red.h"
#include "webrtc/modules/rtp_rtcp/wire/ulpfec.h"

namespace webrtc {

RtpStreamReceiver::RtpStreamReceiver(RtpData* data_callback, uint8_t media_payload_type,
                                     uint8_t red_payload_type, uint8_t fec_payload_type)
    : video_(data_callback),
      media_pt_(media_payload_type),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      red_pt_(red_payload_type),
      fec_pt_(fec_payload_type) {}

void RtpStreamReceiver::SetRedFecPayloadTypes(uint8_t red_payload_type, uint8_t fec_payload_type) {
  CriticalSectionScoped cs(lock_.get());
  red_pt_ = red_payload_type;
  fec_pt_ = fec_payload_type;
}

RtpStreamReceiver::~RtpStreamReceiver() = default;

int32_t RtpStreamReceiver::SetVideoFramePropertyStatus(bool enable, int id) {
  // Checked before the old registration is removed, so a bad id leaves it in place; when
  // disabling, the id is ignored.
  if (enable && (id < 1 || id > 14)) return -1;
  CriticalSectionScoped cs(lock_.get());
  (void)extensions_.Deregister(kRtpExtensionVideoFrameProperty);  // -1: none was there
  if (!enable) return 0;
  return extensions_.Register(kRtpExtensionVideoFrameProperty, static_cast<uint8_t>(id));
}

uint32_t RtpStreamReceiver::RemoteSSRC() const {
  CriticalSectionScoped cs(lock_.get());
  return remote_ssrc_;
}

RtpStreamReceiverStats RtpStreamReceiver::Stats() const {
  CriticalSectionScoped cs(lock_.get());
  return stats_;
}

bool RtpStreamReceiver::Seen(uint16_t seq) const {
  // Tests equality only, so the wrap from 65535 to 0 needs no care; a number whose packet has been
  // pushed out counts as new.
  for (const Kept& k : kept_) {
    if (k.seq == seq) return true;
  }
  return false;
}

void RtpStreamReceiver::Keep(std::vector<uint8_t> packet, uint16_t seq) {
  kept_.push_back({seq, std::move(packet)});
  while (kept_.size() > kKeptPackets) kept_.pop_front();
}

bool RtpStreamReceiver::IncomingPacket(const uint8_t* data, size_t length) {
  RTPHeader header;
  uint8_t red_pt, fec_pt;
  {
    CriticalSectionScoped cs(lock_.get());
    ++stats_.datagrams;
    // Both types are copied under one lock, so this packet is judged by a matching pair even if
    // SetRedFecPayloadTypes runs meanwhile.
    red_pt = red_pt_;
    fec_pt = fec_pt_;
    if (data == nullptr || length > kIpPacketSize || !ParseLocked(data, length, &header)) {
      ++stats_.invalid;
      return false;
    }
  }
  const size_t payload_end = length - header.paddingLength;
  if (header.payloadType == media_pt_) return DeliverMedia(data, length, header, false);
  // A RED type of 0 means off, so a packet of payload type 0 is not unpacked.
  if (red_pt == 0 || header.payloadType != red_pt) {
    CriticalSectionScoped cs(lock_.get());
    ++stats_.invalid;
    return false;
  }
  uint8_t inner = 0;
  size_t offset = 0;
  if (!red::ParsePrimary(data + header.headerLength, payload_end - header.headerLength, &inner,
                         &offset)) {
    CriticalSectionScoped cs(lock_.get());
    ++stats_.invalid;
    return false;
  }
  const uint8_t* block = data + header.headerLength + offset;
  const size_t block_length = payload_end - header.headerLength - offset;
  if (fec_pt != 0 && inner == fec_pt) {
    {
      CriticalSectionScoped cs(lock_.get());
      ++stats_.fec;
    }
    TryRecover(block, block_length, header.ssrc);
    return true;
  }
  if (inner != media_pt_) {
    CriticalSectionScoped cs(lock_.get());
    ++stats_.invalid;
    return false;
  }
  // The media packet as it was before RED: header with the media type,
  // payload; the RED packet's padding is not part of it.
  std::vector<uint8_t> media(data, data + header.headerLength);
  // Clears the padding bit, since the padding is not copied: 0xB0 becomes 0x90.
  media[0] = static_cast<uint8_t>(media[0] & ~0x20);
  // Keeps the marker bit and swaps the type: with RED 96 and media 125, 0xE0 becomes 0xFD.
  media[1] = static_cast<uint8_t>((media[1] & 0x80) | media_pt_);
  media.insert(media.end(), block, block + block_length);
  // DeliverMedia trusts this header and does not parse again, so it must match the new bytes; a
  // leftover padding length would cut the payload short.
  header.payloadType = media_pt_;
  header.paddingLength = 0;
  return DeliverMedia(media.data(), media.size(), header, false);
}

bool RtpStreamReceiver::ParseLocked(const uint8_t* packet, size_t length, RTPHeader* header) const {
  return ModuleRTPUtility::RTPHeaderParser(packet, length).Parse(header, &extensions_);
}

bool RtpStreamReceiver::DeliverMedia(const uint8_t* packet, size_t length, const RTPHeader& header,
                                     bool recovered) {
  {
    CriticalSectionScoped cs(lock_.get());
    // The payload length is narrowed to 16 bits below. The unsigned subtraction would wrap to a
    // huge value if header and padding exceeded the packet, and that is rejected here too.
    if (length - header.headerLength - header.paddingLength > 0xFFFF) {
      ++stats_.invalid;
      return false;
    }
    if (remote_ssrc_ == 0) remote_ssrc_ = header.ssrc;
    if (Seen(header.sequenceNumber)) {
      ++stats_.duplicates;
      return true;
    }
    ++stats_.media;
    if (recovered) ++stats_.recovered;
  }
  // Kept before the video receiver sees it, so a repeat is a duplicate even when that call fails.
  Keep(std::vector<uint8_t>(packet, packet + length), header.sequenceNumber);
  WebRtcRTPHeader rtp;
  rtp.header = header;
  const uint8_t* payload = packet + header.headerLength;
  // The packet is kept whole (FEC covers its padding); the payload ends before it.
  const uint16_t payload_length = static_cast<uint16_t>(length - header.headerLength - header.paddingLength);
  const int32_t result =
      recovered ? video_.ReceiveRecoveredPacketCallback(&rtp, payload, payload_length, kRtpVideoH264)
                : video_.ReceivePacket(&rtp, payload, payload_length, kRtpVideoH264);
  return result == 0;
}

void RtpStreamReceiver::TryRecover(const uint8_t* fec, size_t fec_length, uint32_t ssrc) {
  std::vector<ulpfec::MediaPacket> received;
  received.reserve(kept_.size());
  // These entries point into kept_, which must not change until Recover returns; DeliverMedia adds
  // to it only afterwards.
  for (const Kept& k : kept_) received.push_back({k.packet.data(), k.packet.size()});
  std::vector<uint8_t> rebuilt;
  if (!ulpfec::Recover(fec, fec_length, received, ssrc, &rebuilt)) return;
  // The size test comes first because the type is read from byte 1, with the marker bit masked
  // off.
  if (rebuilt.size() < kRtpHeaderSize || (rebuilt[1] & 0x7F) != media_pt_) return;
  RTPHeader header;
  {
    CriticalSectionScoped cs(lock_.get());
    if (!ParseLocked(rebuilt.data(), rebuilt.size(), &header)) {
      ++stats_.invalid;
      return;
    }
  }
  (void)DeliverMedia(rebuilt.data(), rebuilt.size(), header, true);
}

}  // namespace webrtc
