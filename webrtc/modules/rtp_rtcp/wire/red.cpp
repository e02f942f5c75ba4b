/*
 * Reads and writes RED payloads, in which a chain of block headers comes first and the blocks'
 * data follows in the same order. Walk does the bounds checking for both parsers: it sums the
 * redundant lengths before it hands out a block, and ParsePrimary and ParseBlocks differ only in
 * the callback they pass. WriteBlocks produces the layout that Walk reads, and Encapsulate handles
 * the case of a lone primary block in front of an RTP payload.
 */
#include "webrtc/modules/rtp_rtcp/wire/red.h"

#include <cstring>

#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"

namespace webrtc {
namespace red {
namespace {

constexpr uint8_t kFollowBit = 0x80;
constexpr size_t kBlockHeaderBytes = 4;
constexpr size_t kMaxBlockLength = 0x3FF;
constexpr uint16_t kMaxTimestampOffset = 0x3FFF;

// Calls `on_block` for each block, the redundant ones in header order and the
// primary last; stops at the first false. False when a block header or
// length does not fit, or `on_block` refused.
template <typename OnBlock>
bool Walk(const uint8_t* payload, size_t length, OnBlock on_block) {
  size_t headers = 0;
  size_t redundant = 0;
  while (headers < length && (payload[headers] & kFollowBit)) {
    // A set follow bit promises a full 4-byte header, so a shorter remainder is malformed.
    if (length - headers < kBlockHeaderBytes) return false;
    redundant += ReadBE16(payload + headers + 2) & kMaxBlockLength;
    headers += kBlockHeaderBytes;
  }
  // The headers used up the payload, leaving no byte for the primary's one-byte header.
  if (headers >= length) return false;
  size_t data = headers + 1;
  // `data` is at most `length` here, so the subtraction cannot wrap.
  if (redundant > length - data) return false;
  for (size_t h = 0; h < headers; h += kBlockHeaderBytes) {
    Block block;
    block.payload_type = payload[h] & 0x7F;
    // The three bytes hold 14 bits of offset and 10 of length: 02 80 0E gives offset 160 and
    // length 14.
    block.timestamp_offset = static_cast<uint16_t>(ReadBE24(payload + h + 1) >> 10);
    block.data = payload + data;
    block.length = ReadBE16(payload + h + 2) & kMaxBlockLength;
    if (!on_block(block)) return false;
    data += block.length;
  }
  Block primary;
  primary.payload_type = payload[headers] & 0x7F;
  primary.data = payload + data;
  primary.length = length - data;
  return on_block(primary);
}

}  // namespace

size_t Encapsulate(const uint8_t* packet, size_t header_length, size_t payload_length,
                   uint8_t red_payload_type, uint8_t* out, size_t capacity) {
  const size_t total = header_length + 1 + payload_length;
  // Byte 1, with the marker bit and payload type, is read and rewritten below.
  if (header_length < 2 || capacity < total) return 0;
  std::memcpy(out, packet, header_length);
  out[1] = static_cast<uint8_t>((packet[1] & 0x80) | (red_payload_type & 0x7F));
  out[header_length] = packet[1] & 0x7F;
  std::memcpy(out + header_length + 1, packet + header_length, payload_length);
  return total;
}

bool ParsePrimary(const uint8_t* payload, size_t length, uint8_t* payload_type,
                  size_t* offset) {
  Block last;
  // Each call overwrites `last`, and Walk passes the primary last.
  if (!Walk(payload, length, [&](const Block& b) {
        last = b;
        return true;
      })) {
    return false;
  }
  *payload_type = last.payload_type;
  *offset = static_cast<size_t>(last.data - payload);
  return true;
}

size_t ParseBlocks(const uint8_t* payload, size_t length, Block* blocks, size_t max_blocks) {
  size_t count = 0;
  const bool ok = Walk(payload, length, [&](const Block& b) {
    if (count == max_blocks) return false;
    blocks[count++] = b;
    return true;
  });
  return ok ? count : 0;
}

size_t WriteBlocks(const Block* blocks, size_t count, uint8_t* out, size_t capacity) {
  if (count == 0) return 0;
  size_t total = (count - 1) * kBlockHeaderBytes + 1;
  for (size_t i = 0; i < count; ++i) {
    const Block& b = blocks[i];
    if (b.payload_type > 0x7F) return 0;
    // The primary is exempt because its header has neither field; its length is whatever remains.
    if (i + 1 < count && (b.length > kMaxBlockLength || b.timestamp_offset > kMaxTimestampOffset)) return 0;
    total += b.length;
  }
  if (total > capacity) return 0;
  uint8_t* header = out;
  uint8_t* data = out + (count - 1) * kBlockHeaderBytes + 1;
  for (size_t i = 0; i < count; ++i) {
    const Block& b = blocks[i];
    if (i + 1 < count) {
      header[0] = static_cast<uint8_t>(kFollowBit | b.payload_type);
      WriteBE24(header + 1, static_cast<uint32_t>(b.timestamp_offset) << 10 | static_cast<uint32_t>(b.length));
      header += kBlockHeaderBytes;
    } else {
      header[0] = b.payload_type;
    }
    // An empty block may have a null `data`, which memcpy must not be given.
    if (b.length > 0) std::memcpy(data, b.data, b.length);
    data += b.length;
  }
  return total;
}

}  // namespace red
}  // namespace webrtc
