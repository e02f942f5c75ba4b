/*
 * Turns an RTCP compound datagram into one RTCPPacketInformation, and writes single packets onto
 * the end of a byte vector. ParseCompound steps through the packets by their length fields, strips
 * padding and hands each body to ParseOne, which switches on the type and adds its findings to the
 * shared result. The builders all follow one order: Grow appends zeroed space, the fields are
 * filled in, and WriteHeader comes last. Calling several builders on the same vector yields a
 * compound.
 */
#include "webrtc/modules/rtp_rtcp/wire/rtcp_packet.h"

#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"

namespace webrtc {
namespace rtcp {
namespace {

enum : uint8_t { kPtSr = 200, kPtRr = 201, kPtSdes = 202, kPtBye = 203, kPtApp = 204,
                 kPtRtpfb = 205, kPtPsfb = 206 };
constexpr uint32_t kRembName = 0x52454D42;  // "REMB"

// Returns an offset and not a pointer, because the resize may move the buffer; callers take their
// pointer afterwards. The new bytes are zero, and the builders rely on that for padding and for
// fields they leave unwritten.
size_t Grow(std::vector<uint8_t>* out, size_t bytes) {
  const size_t at = out->size();
  out->resize(at + bytes, 0);
  return at;
}

// Common header: V=2, count/format, type, length in words minus one.
void WriteHeader(std::vector<uint8_t>* out, size_t at, uint8_t count, uint8_t type) {
  uint8_t* p = out->data() + at;
  // The length is taken from the end of the vector, so the packet at `at` must be the last one and
  // already at full size, a multiple of 4. An 8-byte BYE gives 8 / 4 - 1 = 1.
  const size_t words = (out->size() - at) / 4 - 1;
  p[0] = static_cast<uint8_t>(0x80 | (count & 0x1F));
  p[1] = type;
  WriteBE16(p + 2, static_cast<uint16_t>(words));
}

void WriteBlock(uint8_t* p, const RTCPReportBlock& b) {
  WriteBE32(p, b.source_ssrc);
  p[4] = b.fraction_lost;
  WriteBE24(p + 5, b.cumulative_lost);
  WriteBE32(p + 8, b.extended_highest_sequence_number);
  WriteBE32(p + 12, b.jitter);
  WriteBE32(p + 16, b.last_sr);
  WriteBE32(p + 20, b.delay_since_last_sr);
}

bool ReadBlocks(const uint8_t* p, size_t len, uint8_t count, RTCPPacketInformation* out) {
  // One check covers all the blocks, 24 bytes each, before the first is read.
  if (len < 24u * count) return false;
  for (uint8_t i = 0; i < count; ++i, p += 24) {
    RTCPReportBlock b;
    b.source_ssrc = ReadBE32(p);
    b.fraction_lost = p[4];
    b.cumulative_lost = ReadBE24(p + 5);
    b.extended_highest_sequence_number = ReadBE32(p + 8);
    b.jitter = ReadBE32(p + 12);
    b.last_sr = ReadBE32(p + 16);
    b.delay_since_last_sr = ReadBE32(p + 20);
    out->report_blocks.push_back(b);
  }
  return true;
}

bool ParseSdes(const uint8_t* p, size_t len, uint8_t chunks, RTCPPacketInformation* out) {
  size_t pos = 0;
  for (uint8_t c = 0; c < chunks; ++c) {
    if (pos + 4 > len) return false;
    pos += 4;  // SSRC/CSRC
    for (;;) {
      // A chunk has to end with a zero type byte; running out of data first is an error.
      if (pos >= len) return false;
      const uint8_t type = p[pos];
      if (type == 0) {  // end of items, pad to the next word
        // Moves to the next word boundary strictly after the zero byte's word: from 8 or from 9 to
        // 12. `pos` counts from the body's start, so chunks stay word-aligned.
        pos = (pos + 4) & ~size_t{3};
        break;
      }
      if (pos + 2 > len) return false;
      const uint8_t item_len = p[pos + 1];
      if (pos + 2 + item_len > len) return false;
      // Type 1 is CNAME. Later ones are skipped once a non-empty name is stored.
      if (type == 1 && out->cname.empty()) {
        out->cname.assign(reinterpret_cast<const char*>(p + pos + 2), item_len);
      }
      pos += 2 + item_len;
    }
  }
  // The rounding above can step past the end of a body whose length is not a multiple of 4.
  return pos <= len;
}

// RPSI FCI: padding bits, payload type, the native bit string (a picture id
// in 7-bit groups, most significant first), padding. A string that is not a
// whole number of bytes, is empty or holds more than 63 bits is ignored.
void ParseRpsi(uint32_t media_ssrc, const uint8_t* fci, size_t len, RTCPPacketInformation* out) {
  if (len < 4) return;
  const size_t padding_bits = fci[0];
  const size_t string_bits = (len - 2) * 8;
  if (padding_bits > string_bits) return;
  // For a one-byte picture id the FCI is 4 bytes with 8 padding bits, so 16 - 8 = 8 bits are
  // valid.
  const size_t valid_bits = string_bits - padding_bits;
  if (valid_bits == 0 || valid_bits % 8 != 0 || valid_bits / 8 > 9) return;
  uint64_t picture_id = 0;
  // The top bit of each byte only marks continuation and is dropped: 81 05 gives 1 << 7 | 5 = 133.
  for (size_t i = 0; i < valid_bits / 8; ++i) picture_id = (picture_id << 7) | (fci[2 + i] & 0x7F);
  out->rpsis.push_back({media_ssrc, picture_id});
  out->packet_types |= kRtcpRpsi;
}

// `count` is the header's 5-bit field, which is a number of items, an APP subtype or a feedback
// format depending on `type`. False makes ParseCompound reject the datagram; unsupported content
// returns true and is passed over.
bool ParseOne(uint8_t count, uint8_t type, const uint8_t* p, size_t len,
              RTCPPacketInformation* out) {
  // `p` points behind the 4-byte common header; `len` is the body length.
  switch (type) {
    case kPtSr:
      // 4 bytes of sender SSRC and 20 of sender info precede the report blocks.
      if (len < 24) return false;
      out->has_sender_info = true;
      out->sender_info.ntp_seconds = ReadBE32(p + 4);
      out->sender_info.ntp_fraction = ReadBE32(p + 8);
      out->sender_info.rtp_timestamp = ReadBE32(p + 12);
      out->sender_info.packet_count = ReadBE32(p + 16);
      out->sender_info.octet_count = ReadBE32(p + 20);
      out->packet_types |= kRtcpSr;
      return ReadBlocks(p + 24, len - 24, count, out);
    case kPtRr:
      if (len < 4) return false;
      out->packet_types |= kRtcpRr;
      return ReadBlocks(p + 4, len - 4, count, out);
    case kPtSdes:
      out->packet_types |= kRtcpSdes;
      return ParseSdes(p, len, count, out);
    case kPtBye:
      if (len < 4u * count) return false;
      for (uint8_t i = 0; i < count; ++i) out->bye_ssrcs.push_back(ReadBE32(p + 4 * i));
      out->packet_types |= kRtcpBye;
      return true;
    case kPtApp: {
      if (len < 8) return false;
      RTCPApp app;
      app.sender_ssrc = ReadBE32(p);
      app.sub_type = count;
      app.name = ReadBE32(p + 4);
      app.data.assign(p + 8, p + len);
      out->apps.push_back(std::move(app));
      out->packet_types |= kRtcpApp;
      return true;
    }
    case kPtRtpfb: {
      if (len < 8) return false;
      if (count != 1) return true;  // other transport feedback: ignored
      RTCPNack nack;
      nack.sender_ssrc = ReadBE32(p);
      nack.media_ssrc = ReadBE32(p + 4);
      for (size_t pos = 8; pos + 4 <= len; pos += 4) {
        const uint16_t pid = ReadBE16(p + pos);
        const uint16_t blp = ReadBE16(p + pos + 2);
        nack.sequence_numbers.push_back(pid);
        for (int bit = 0; bit < 16; ++bit) {
          // Bit 0 stands for the number after `pid`. The cast wraps, so pid 65535 with bit 0 set
          // reports 0.
          if (blp & (1 << bit)) nack.sequence_numbers.push_back(static_cast<uint16_t>(pid + bit + 1));
        }
      }
      out->nacks.push_back(std::move(nack));
      out->packet_types |= kRtcpNack;
      return true;
    }
    case kPtPsfb: {
      if (len < 8) return false;
      const uint32_t media_ssrc = ReadBE32(p + 4);
      if (count == 1) {
        out->pli_media_ssrcs.push_back(media_ssrc);
        out->packet_types |= kRtcpPli;
      } else if (count == 2) {
        // SLI items: first (13 bits), number (13 bits), picture id (6 bits).
        for (size_t pos = 8; pos + 4 <= len; pos += 4) {
          // Only the picture id is kept. The flag is set inside the loop, so a message without
          // items leaves it clear.
          out->slis.push_back({media_ssrc, static_cast<uint8_t>(ReadBE32(p + pos) & 0x3F)});
          out->packet_types |= kRtcpSli;
        }
      } else if (count == 3) {
        // ParseRpsi sets the flag itself, and only for a string it accepts; a rejected one does
        // not fail the compound.
        ParseRpsi(media_ssrc, p + 8, len - 8, out);
      } else if (count == 4) {
        for (size_t pos = 8; pos + 8 <= len; pos += 8) {
          out->fir_entries.push_back({ReadBE32(p + pos), p[pos + 4]});
        }
        out->packet_types |= kRtcpFir;
      } else if (count == 15 && len >= 16 && ReadBE32(p + 8) == kRembName) {
        const uint8_t n = p[12];
        // The SSRC count comes from the packet, so it is checked against the body before the list
        // is read.
        if (len < 16 + 4u * n) return false;
        const uint8_t exp = p[13] >> 2;
        const uint32_t mantissa = (static_cast<uint32_t>(p[13] & 3) << 16) | ReadBE16(p + 14);
        out->has_remb = true;
        // The mantissa has 18 bits, so a shift of up to 46 fits in 64 bits; larger exponents
        // saturate.
        out->remb_bitrate_bps = exp > 46 ? UINT64_MAX : static_cast<uint64_t>(mantissa) << exp;
        // A second REMB in the compound replaces the first, whereas lists such as `nacks`
        // accumulate.
        out->remb_ssrcs.clear();
        for (uint8_t i = 0; i < n; ++i) out->remb_ssrcs.push_back(ReadBE32(p + 16 + 4 * i));
        out->packet_types |= kRtcpRemb;
      }
      return true;
    }
    default:
      return true;  // unknown packet types are skipped
  }
}

}  // namespace

// `out` is reset first, so nothing survives from an earlier call. After a false return it may
// still hold what the packets before the bad one said, so check the result before using it.
bool ParseCompound(const uint8_t* data, size_t length, RTCPPacketInformation* out) {
  *out = RTCPPacketInformation();
  if (data == nullptr || length < 4) return false;
  size_t pos = 0;
  bool first = true;
  while (pos < length) {
    if (length - pos < 4) return false;
    const uint8_t* h = data + pos;
    if ((h[0] >> 6) != 2) return false;
    // The field counts words minus one: 6 means 28 bytes. The size is therefore at least 4, and
    // the loop always advances.
    const size_t size = 4u * (ReadBE16(h + 2) + 1u);
    if (size > length - pos) return false;
    size_t body = size - 4;
    if (h[0] & 0x20) {  // padding: the last byte counts the pad bytes
      const uint8_t pad = h[size - 1];
      // The pad count includes its own byte, so zero is invalid, and it may not reach into the
      // common header.
      if (pad == 0 || pad > body) return false;
      body -= pad;
    }
    if (first && body >= 4) out->remote_ssrc = ReadBE32(h + 4);
    first = false;
    if (!ParseOne(h[0] & 0x1F, h[1], h + 4, body, out)) return false;
    pos += size;
  }
  if (out->packet_types & (kRtcpSr | kRtcpRr)) out->packet_types |= kRtcpReport;
  return true;
}

void BuildSenderReport(std::vector<uint8_t>* out, uint32_t ssrc, const RTCPSenderInfo& info,
                       const std::vector<RTCPReportBlock>& blocks) {
  // The header's count field has 5 bits, so blocks after the 31st are left out.
  const size_t n = blocks.size() > 31 ? 31 : blocks.size();
  const size_t at = Grow(out, 28 + 24 * n);
  uint8_t* p = out->data() + at;
  WriteBE32(p + 4, ssrc);
  WriteBE32(p + 8, info.ntp_seconds);
  WriteBE32(p + 12, info.ntp_fraction);
  WriteBE32(p + 16, info.rtp_timestamp);
  WriteBE32(p + 20, info.packet_count);
  WriteBE32(p + 24, info.octet_count);
  for (size_t i = 0; i < n; ++i) WriteBlock(p + 28 + 24 * i, blocks[i]);
  WriteHeader(out, at, static_cast<uint8_t>(n), kPtSr);
}

void BuildReceiverReport(std::vector<uint8_t>* out, uint32_t ssrc,
                         const std::vector<RTCPReportBlock>& blocks) {
  const size_t n = blocks.size() > 31 ? 31 : blocks.size();
  const size_t at = Grow(out, 8 + 24 * n);
  uint8_t* p = out->data() + at;
  WriteBE32(p + 4, ssrc);
  for (size_t i = 0; i < n; ++i) WriteBlock(p + 8 + 24 * i, blocks[i]);
  WriteHeader(out, at, static_cast<uint8_t>(n), kPtRr);
}

void BuildSdesCname(std::vector<uint8_t>* out, uint32_t ssrc, const std::string& cname) {
  const size_t name_len = cname.size() > 255 ? 255 : cname.size();
  // SSRC, type, length, text, at least one zero byte, padded to a word.
  const size_t chunk = (4 + 2 + name_len + 1 + 3) & ~size_t{3};
  // A 5-character name takes 4 + 2 + 5 + 1 = 12 bytes and needs no more padding; 6 characters make
  // 13, rounded up to 16.
  const size_t at = Grow(out, 4 + chunk);
  uint8_t* p = out->data() + at;
  WriteBE32(p + 4, ssrc);
  p[8] = 1;
  p[9] = static_cast<uint8_t>(name_len);
  for (size_t i = 0; i < name_len; ++i) p[10 + i] = static_cast<uint8_t>(cname[i]);
  WriteHeader(out, at, 1, kPtSdes);
}

void BuildBye(std::vector<uint8_t>* out, uint32_t ssrc) {
  const size_t at = Grow(out, 8);
  WriteBE32(out->data() + at + 4, ssrc);
  WriteHeader(out, at, 1, kPtBye);
}

void BuildApp(std::vector<uint8_t>* out, uint32_t ssrc, uint8_t sub_type, uint32_t name,
              const uint8_t* data, size_t length) {
  // No field carries the unpadded length. Five bytes would go out as eight, and the receiver would
  // take the three zeros as data.
  const size_t padded = (length + 3) & ~size_t{3};
  const size_t at = Grow(out, 12 + padded);
  uint8_t* p = out->data() + at;
  WriteBE32(p + 4, ssrc);
  WriteBE32(p + 8, name);
  for (size_t i = 0; i < length; ++i) p[12 + i] = data[i];
  WriteHeader(out, at, sub_type, kPtApp);
}

void BuildNack(std::vector<uint8_t>* out, uint32_t ssrc, uint32_t media_ssrc,
               const std::vector<uint16_t>& sequence_numbers) {
  std::vector<std::pair<uint16_t, uint16_t>> fields;
  for (uint16_t seq : sequence_numbers) {
    if (!fields.empty()) {
      // The 16-bit difference works across the wrap. For 10, 12, 26, 27 the first three share a
      // field, with bits 1 and 15 set, and 27 is 17 away and opens a new one. A repeat of the
      // field's first number, or a step backwards, also opens a new field.
      const uint16_t d = static_cast<uint16_t>(seq - fields.back().first);
      if (d >= 1 && d <= 16) {
        fields.back().second |= static_cast<uint16_t>(1u << (d - 1));
        continue;
      }
    }
    // With the field limit reached, the remaining numbers are dropped.
    if (fields.size() == kRtcpMaxNackFields) break;
    fields.push_back({seq, 0});
  }
  const size_t at = Grow(out, 12 + 4 * fields.size());
  uint8_t* p = out->data() + at;
  WriteBE32(p + 4, ssrc);
  WriteBE32(p + 8, media_ssrc);
  for (size_t i = 0; i < fields.size(); ++i) {
    WriteBE16(p + 12 + 4 * i, fields[i].first);
    WriteBE16(p + 14 + 4 * i, fields[i].second);
  }
  WriteHeader(out, at, 1, kPtRtpfb);
}

void BuildPli(std::vector<uint8_t>* out, uint32_t ssrc, uint32_t media_ssrc) {
  const size_t at = Grow(out, 12);
  WriteBE32(out->data() + at + 4, ssrc);
  WriteBE32(out->data() + at + 8, media_ssrc);
  WriteHeader(out, at, 1, kPtPsfb);
}

void BuildFir(std::vector<uint8_t>* out, uint32_t ssrc, uint32_t media_ssrc, uint8_t seq) {
  const size_t at = Grow(out, 20);
  uint8_t* p = out->data() + at;
  WriteBE32(p + 4, ssrc);
  WriteBE32(p + 12, media_ssrc);  // FCI: target SSRC; the header's media SSRC stays 0
  p[16] = seq;
  WriteHeader(out, at, 4, kPtPsfb);
}

void BuildSli(std::vector<uint8_t>* out, uint32_t ssrc, uint32_t media_ssrc, uint8_t picture_id) {
  const size_t at = Grow(out, 16);
  uint8_t* p = out->data() + at;
  WriteBE32(p + 4, ssrc);
  WriteBE32(p + 8, media_ssrc);
  WriteBE32(p + 12, picture_id & 0x3Fu);  // first 0, number 0
  WriteHeader(out, at, 2, kPtPsfb);
}

void BuildRpsi(std::vector<uint8_t>* out, uint32_t ssrc, uint32_t media_ssrc, uint8_t payload_type,
               uint64_t picture_id) {
  uint8_t groups[10];
  size_t n = 0;
  // Splits off 7 bits at a time, lowest first. The body runs once even for id 0, which needs one
  // group, and stops at nine groups, dropping bits above the 63rd.
  do {
    groups[n++] = static_cast<uint8_t>(picture_id & 0x7F);
    picture_id >>= 7;
  } while (picture_id != 0 && n < 9);
  const size_t fci = (2 + n + 3) / 4 * 4;
  const size_t at = Grow(out, 12 + fci);
  uint8_t* p = out->data() + at;
  WriteBE32(p + 4, ssrc);
  WriteBE32(p + 8, media_ssrc);
  // Counts the unused bits at the end of the last word: one group leaves 4 - 2 - 1 = 1 byte, so 8.
  p[12] = static_cast<uint8_t>((fci - 2 - n) * 8);
  p[13] = payload_type & 0x7F;
  // Reverses the groups to put the highest first, with the top bit set on all but the last: 133
  // becomes 81 05.
  for (size_t i = 0; i < n; ++i) p[14 + i] = static_cast<uint8_t>(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
  WriteHeader(out, at, 3, kPtPsfb);
}

void BuildRemb(std::vector<uint8_t>* out, uint32_t ssrc, uint64_t bitrate_bps,
               const std::vector<uint32_t>& ssrcs) {
  const size_t n = ssrcs.size() > 255 ? 255 : ssrcs.size();
  // Finds the smallest shift that brings the rate into 18 bits; the bits shifted out are lost.
  // 1000000 gives exponent 2 and mantissa 250000.
  uint8_t exp = 0;
  while ((bitrate_bps >> exp) > 0x3FFFF) ++exp;
  const uint32_t mantissa = static_cast<uint32_t>(bitrate_bps >> exp);
  const size_t at = Grow(out, 20 + 4 * n);
  uint8_t* p = out->data() + at;
  WriteBE32(p + 4, ssrc);
  WriteBE32(p + 12, kRembName);
  p[16] = static_cast<uint8_t>(n);
  // The exponent shares this byte with the mantissa's top two bits: 250000 is 0x3D090, so the byte
  // is 2 << 2 | 3 = 0x0B and D090 follows.
  p[17] = static_cast<uint8_t>(exp << 2 | (mantissa >> 16));
  WriteBE16(p + 18, static_cast<uint16_t>(mantissa));
  for (size_t i = 0; i < n; ++i) WriteBE32(p + 20 + 4 * i, ssrcs[i]);
  WriteHeader(out, at, 15, kPtPsfb);
}

}  // namespace rtcp
}  // namespace webrtc
