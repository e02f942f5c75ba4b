/*
 * Exercises RED and ULPFEC on synthetic RTP packets and hand-written payloads. The RED tests check
 * exact bytes and offsets, then parse what was written to show that both directions agree. The
 * ULPFEC tests protect a group with one FEC packet, drop each member in turn and compare the
 * rebuilt packet with the original.
 */
#include <gtest/gtest.h>

#include <vector>

#include "webrtc/modules/rtp_rtcp/wire/red.h"
#include "webrtc/modules/rtp_rtcp/wire/ulpfec.h"

namespace webrtc {
namespace {

// Builds a 12-byte RTP header with payload type 125 and SSRC 0x5A5A5A5A, then payload bytes that
// depend on the sequence number, so neighbouring packets differ.
std::vector<uint8_t> MediaPacket(uint16_t seq, bool marker, size_t payload) {
  std::vector<uint8_t> p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | 125),
                            static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                            0, 0, 0x30, 0x39, 0x5A, 0x5A, 0x5A, 0x5A};
  for (size_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(seq * 7 + i));
  return p;
}

TEST(RedTest, EncapsulateAndParse) {
  const std::vector<uint8_t> media = MediaPacket(9, true, 3);
  uint8_t out[64];
  ASSERT_EQ(16u, red::Encapsulate(media.data(), 12, 3, 96, out, sizeof(out)));
  EXPECT_EQ(0x80 | 96, out[1]);  // marker kept, RED type
  EXPECT_EQ(125, out[12]);
  EXPECT_EQ(media[12], out[13]);
  // The packet needs 12 + 1 + 3 = 16 bytes, so 15 is one short.
  EXPECT_EQ(0u, red::Encapsulate(media.data(), 12, 3, 96, out, 15));

  uint8_t pt = 0;
  size_t offset = 0;
  ASSERT_TRUE(red::ParsePrimary(out + 12, 4, &pt, &offset));
  EXPECT_EQ(125, pt);
  EXPECT_EQ(1u, offset);

  // One redundant block of 2 bytes, then the primary.
  const uint8_t two[] = {0x80 | 125, 0, 0, 2, 97, 0xAA, 0xBB, 0xCC};
  ASSERT_TRUE(red::ParsePrimary(two, sizeof(two), &pt, &offset));
  EXPECT_EQ(97, pt);
  // 4 bytes of redundant header, 1 of primary header and 2 of redundant data come before 0xCC.
  EXPECT_EQ(7u, offset);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } bad[] = {{"empty", {}},
             {"cut block header", {0x80 | 125, 0, 0}},
             {"no primary", {0x80 | 125, 0, 0, 0}},
             {"redundant longer than packet", {0x80 | 125, 0, 0, 9, 97, 1}}};
  red::Block blocks[4];
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    // Both parsers must reject the same inputs. In the last row the header claims 9 redundant
    // bytes, but one byte follows the headers.
    EXPECT_FALSE(red::ParsePrimary(c.bytes.data(), c.bytes.size(), &pt, &offset));
    EXPECT_EQ(0u, red::ParseBlocks(c.bytes.data(), c.bytes.size(), blocks, 4));
  }
}

TEST(RedTest, BlocksBothWaysAsInTheRfcExample) {
  // The RFC's example: 14 bytes of LPC (type 7) from 160 units earlier, then
  // the DVI4 primary (type 5).
  std::vector<uint8_t> lpc(14), dvi(20);
  for (size_t i = 0; i < lpc.size(); ++i) lpc[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < dvi.size(); ++i) dvi[i] = static_cast<uint8_t>(i);
  red::Block blocks[2];
  blocks[0] = {7, 160, lpc.data(), lpc.size()};
  blocks[1] = {5, 0, dvi.data(), dvi.size()};
  uint8_t out[64];
  // 4 + 1 header bytes, 14 redundant and 20 primary make 39.
  ASSERT_EQ(39u, red::WriteBlocks(blocks, 2, out, sizeof(out)));
  // 0x87 is the follow bit with type 7; 160 << 10 | 14 is 0x02800E; 0x05 has no follow bit, which
  // marks the primary.
  const std::vector<uint8_t> head = {0x87, 0x02, 0x80, 0x0E, 0x05};
  EXPECT_EQ(head, std::vector<uint8_t>(out, out + 5));
  EXPECT_EQ(lpc, std::vector<uint8_t>(out + 5, out + 19));
  EXPECT_EQ(dvi, std::vector<uint8_t>(out + 19, out + 39));
  EXPECT_EQ(0u, red::WriteBlocks(blocks, 2, out, 38));

  red::Block parsed[3];
  ASSERT_EQ(2u, red::ParseBlocks(out, 39, parsed, 3));
  EXPECT_EQ(7, parsed[0].payload_type);
  EXPECT_EQ(160, parsed[0].timestamp_offset);
  EXPECT_EQ(out + 5, parsed[0].data);
  EXPECT_EQ(14u, parsed[0].length);
  EXPECT_EQ(5, parsed[1].payload_type);
  EXPECT_EQ(0, parsed[1].timestamp_offset);
  EXPECT_EQ(out + 19, parsed[1].data);
  EXPECT_EQ(20u, parsed[1].length);
  EXPECT_EQ(0u, red::ParseBlocks(out, 39, parsed, 1));  // more blocks than room
  uint8_t pt = 0;
  size_t offset = 0;
  ASSERT_TRUE(red::ParsePrimary(out, 39, &pt, &offset));
  EXPECT_EQ(5, pt);
  EXPECT_EQ(19u, offset);

  // The widest fields fit, one more does not.
  std::vector<uint8_t> big(1024);
  struct Case {
    const char* name;
    uint16_t offset;
    size_t length;
    size_t written;
  } widths[] = {{"widest", 0x3FFF, 1023, 5 + 1023 + 20}, {"offset", 0x4000, 1, 0}, {"length", 0, 1024, 0}};
  // Large enough for the widest case, 1048 bytes, so a zero result comes from the field widths and
  // not from the capacity.
  std::vector<uint8_t> wide(2048);
  for (const Case& c : widths) {
    SCOPED_TRACE(c.name);
    blocks[0] = {7, c.offset, big.data(), c.length};
    const size_t n = red::WriteBlocks(blocks, 2, wide.data(), wide.size());
    EXPECT_EQ(c.written, n);
    if (n == 0) continue;
    ASSERT_EQ(2u, red::ParseBlocks(wide.data(), n, parsed, 3));
    EXPECT_EQ(c.offset, parsed[0].timestamp_offset);
    EXPECT_EQ(c.length, parsed[0].length);
  }
}

TEST(UlpfecTest, RecoversAnyOneLostPacket) {
  for (size_t count : {3u, 20u}) {  // short and long mask
    std::vector<std::vector<uint8_t>> packets;
    std::vector<ulpfec::MediaPacket> media;
    // Sequence numbers start at 65530, so the group of 20 wraps past 65535 and ends at 13. Sizes
    // grow by one byte per packet and only the last has the marker, so recovery has to restore
    // length and marker as well as payload.
    for (size_t i = 0; i < count; ++i) packets.push_back(MediaPacket(65530 + i, i + 1 == count, 10 + i));
    for (const auto& p : packets) media.push_back({p.data(), p.size()});
    const auto fec = ulpfec::Generate(media, 1);
    ASSERT_EQ(1u, fec.size());
    // Bit 0x40 of the first FEC byte tells the long mask, needed above 16 packets, from the short
    // one.
    EXPECT_EQ(count > 16 ? 0x40 : 0x00, fec[0][0] & 0x40);
    for (size_t lost = 0; lost < count; ++lost) {
      SCOPED_TRACE(testing::Message() << count << " packets, lost " << lost);
      std::vector<ulpfec::MediaPacket> received;
      for (size_t i = 0; i < count; ++i) {
        if (i != lost) received.push_back(media[i]);
      }
      std::vector<uint8_t> rebuilt;
      // The SSRC passed in must match the one MediaPacket writes, as the whole packet is compared.
      ASSERT_TRUE(ulpfec::Recover(fec[0].data(), fec[0].size(), received, 0x5A5A5A5A, &rebuilt));
      EXPECT_EQ(packets[lost], rebuilt);
    }
    std::vector<uint8_t> rebuilt;
    // With all packets received there is nothing to rebuild, which counts as failure.
    EXPECT_FALSE(ulpfec::Recover(fec[0].data(), fec[0].size(), media, 1, &rebuilt));
  }
}

TEST(UlpfecTest, PacketCountFollowsFactor) {
  EXPECT_EQ(0, ulpfec::NumFecPackets(10, 0));
  // A small nonzero factor still yields one packet; 128 gives half of the ten and 255 gives all
  // ten.
  EXPECT_EQ(1, ulpfec::NumFecPackets(1, 10));
  EXPECT_EQ(5, ulpfec::NumFecPackets(10, 128));
  EXPECT_EQ(10, ulpfec::NumFecPackets(10, 255));
  uint8_t junk[4] = {0};
  std::vector<uint8_t> out;
  EXPECT_FALSE(ulpfec::Recover(junk, sizeof(junk), {}, 1, &out));
}

}  // namespace
}  // namespace webrtc
