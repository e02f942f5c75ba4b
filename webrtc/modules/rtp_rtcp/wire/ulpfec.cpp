/*
 * Protects groups of RTP packets with XOR parity and rebuilds one lost packet from a parity packet
 * and the surviving members of its group. Generate interleaves the media over the parity packets
 * and records each group in a bit mask; Recover walks that mask and XORs the received members back
 * out, so what remains belongs to the missing one. Both sides share XorHeaderFields, which keeps
 * the header arithmetic identical.
 */
#include "webrtc/modules/rtp_rtcp/wire/ulpfec.h"

#include <algorithm>

#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"

namespace webrtc {
namespace ulpfec {
namespace {

// Bytes 2 and 3 of `fec` are left alone, since they carry the base sequence number rather than
// parity. Callers must have checked that `length` is at least 12, or the subtraction below wraps.
void XorHeaderFields(uint8_t* fec, const uint8_t* pkt, size_t length) {
  fec[0] ^= pkt[0] & 0x3F;  // P, X, CC
  fec[1] ^= pkt[1];         // M, PT
  for (int i = 0; i < 4; ++i) fec[4 + i] ^= pkt[4 + i];
  const uint16_t len = static_cast<uint16_t>(length - 12);
  fec[8] ^= static_cast<uint8_t>(len >> 8);
  fec[9] ^= static_cast<uint8_t>(len);
}

}  // namespace

int NumFecPackets(int num_media, int factor) {
  if (num_media <= 0 || factor <= 0) return 0;
  // Adding 128 before the shift rounds to nearest: 10 packets at factor 77 give (770 + 128) >> 8 =
  // 3.
  int n = (num_media * factor + 128) >> 8;
  if (n < 1) n = 1;
  return std::min(n, num_media);
}

std::vector<std::vector<uint8_t>> Generate(const std::vector<MediaPacket>& media, int num_fec) {
  std::vector<std::vector<uint8_t>> out;
  const size_t n = std::min<size_t>(media.size(), kMaxMediaPackets);
  if (n == 0 || num_fec <= 0) return out;
  for (size_t i = 0; i < n; ++i) {
    if (media[i].length < 12) return out;
  }
  const bool long_mask = n > 16;
  const size_t mask_bytes = long_mask ? 6 : 2;
  const uint16_t seq_base = ReadBE16(media[0].data + 2);
  // Stopping at n keeps every parity packet non-empty when num_fec exceeds the number of media
  // packets.
  for (int f = 0; f < num_fec && f < static_cast<int>(n); ++f) {
    size_t prot_len = 0;
    // The longest member sets the protected length; shorter ones count as zero-padded because
    // `body` starts zeroed.
    for (size_t i = f; i < n; i += num_fec) prot_len = std::max(prot_len, media[i].length - 12);
    std::vector<uint8_t> fec(kFecHeaderSize + 2 + mask_bytes + prot_len, 0);
    uint8_t* level = fec.data() + kFecHeaderSize;
    uint8_t* body = level + 2 + mask_bytes;
    for (size_t i = f; i < n; i += num_fec) {
      XorHeaderFields(fec.data(), media[i].data, media[i].length);
      // Bits run from the most significant down: packet 17 sets 0x40 in the third mask byte.
      level[2 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
      for (size_t b = 12; b < media[i].length; ++b) body[b - 12] ^= media[i].data[b];
    }
    // Recover reads bit 0x40 to choose between the 2-byte and 6-byte mask.
    fec[0] = static_cast<uint8_t>((fec[0] & 0x3F) | (long_mask ? 0x40 : 0));
    WriteBE16(fec.data() + 2, seq_base);
    WriteBE16(level, static_cast<uint16_t>(prot_len));
    out.push_back(std::move(fec));
  }
  return out;
}

bool Recover(const uint8_t* fec, size_t fec_length, const std::vector<MediaPacket>& received,
             uint32_t ssrc, std::vector<uint8_t>* recovered) {
  if (fec == nullptr || fec_length < kFecHeaderSize + 4) return false;
  const size_t mask_bytes = (fec[0] & 0x40) ? 6 : 2;
  if (fec_length < kFecHeaderSize + 2 + mask_bytes) return false;
  const uint8_t* level = fec + kFecHeaderSize;
  const size_t prot_len = ReadBE16(level);
  const uint8_t* body = level + 2 + mask_bytes;
  if (static_cast<size_t>(fec + fec_length - body) < prot_len) return false;
  const uint16_t seq_base = ReadBE16(fec + 2);

  uint8_t hdr[10];
  std::copy(fec, fec + 10, hdr);
  std::vector<uint8_t> payload(body, body + prot_len);
  int missing = -1;
  for (size_t i = 0; i < mask_bytes * 8; ++i) {
    if (!(level[2 + i / 8] & (0x80 >> (i % 8)))) continue;
    // The cast wraps as sequence numbers do: base 65534 with i = 3 gives 1.
    const uint16_t seq = static_cast<uint16_t>(seq_base + i);
    const MediaPacket* found = nullptr;
    for (const MediaPacket& p : received) {
      if (p.length >= 12 && ReadBE16(p.data + 2) == seq) found = &p;
    }
    if (found == nullptr) {
      // One XOR equation can solve for a single unknown, so a second gap ends the attempt.
      if (missing >= 0) return false;
      missing = static_cast<int>(i);
      continue;
    }
    // Without this check a longer packet would be XORed past the end of `payload`.
    if (found->length - 12 > prot_len) return false;
    XorHeaderFields(hdr, found->data, found->length);
    for (size_t b = 12; b < found->length; ++b) payload[b - 12] ^= found->data[b];
  }
  if (missing < 0) return false;
  const size_t len = ReadBE16(hdr + 8);
  // The length is itself an XOR result, so mismatched input can yield any value; it must fit the
  // bytes at hand before the copy.
  if (len > prot_len) return false;
  recovered->assign(12 + len, 0);
  uint8_t* r = recovered->data();
  // The top two bits are not protected, so RTP version 2 is put back here.
  r[0] = static_cast<uint8_t>(0x80 | (hdr[0] & 0x3F));
  r[1] = hdr[1];
  WriteBE16(r + 2, static_cast<uint16_t>(seq_base + missing));
  std::copy(hdr + 4, hdr + 8, r + 4);
  WriteBE32(r + 8, ssrc);
  std::copy(payload.begin(), payload.begin() + len, r + 12);
  return true;
}

}  // namespace ulpfec
}  // namespace webrtc
