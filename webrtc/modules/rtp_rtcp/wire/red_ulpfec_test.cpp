#include <gtest/gtest.h>

#include <vector>

#include "webrtc/modules/rtp_rtcp/wire/red.h"
#include "webrtc/modules/rtp_rtcp/wire/ulpfec.h"

namespace webrtc {
namespace {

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
  EXPECT_EQ(7u, offset);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } bad[] = {{"empty", {}},
             {"cut block header", {0x80 | 125, 0, 0}},
             {"no primary", {0x80 | 125, 0, 0, 0}},
             {"redundant longer than packet", {0x80 | 125, 0, 0, 9, 97, 1}}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(red::ParsePrimary(c.bytes.data(), c.bytes.size(), &pt, &offset));
  }
}

TEST(UlpfecTest, RecoversAnyOneLostPacket) {
  for (size_t count : {3u, 20u}) {  // short and long mask
    std::vector<std::vector<uint8_t>> packets;
    std::vector<ulpfec::MediaPacket> media;
    for (size_t i = 0; i < count; ++i) packets.push_back(MediaPacket(65530 + i, i + 1 == count, 10 + i));
    for (const auto& p : packets) media.push_back({p.data(), p.size()});
    const auto fec = ulpfec::Generate(media, 1);
    ASSERT_EQ(1u, fec.size());
    EXPECT_EQ(count > 16 ? 0x40 : 0x00, fec[0][0] & 0x40);
    for (size_t lost = 0; lost < count; ++lost) {
      SCOPED_TRACE(testing::Message() << count << " packets, lost " << lost);
      std::vector<ulpfec::MediaPacket> received;
      for (size_t i = 0; i < count; ++i) {
        if (i != lost) received.push_back(media[i]);
      }
      std::vector<uint8_t> rebuilt;
      ASSERT_TRUE(ulpfec::Recover(fec[0].data(), fec[0].size(), received, 0x5A5A5A5A, &rebuilt));
      EXPECT_EQ(packets[lost], rebuilt);
    }
    std::vector<uint8_t> rebuilt;
    EXPECT_FALSE(ulpfec::Recover(fec[0].data(), fec[0].size(), media, 1, &rebuilt));
  }
}

TEST(UlpfecTest, PacketCountFollowsFactor) {
  EXPECT_EQ(0, ulpfec::NumFecPackets(10, 0));
  EXPECT_EQ(1, ulpfec::NumFecPackets(1, 10));
  EXPECT_EQ(5, ulpfec::NumFecPackets(10, 128));
  EXPECT_EQ(10, ulpfec::NumFecPackets(10, 255));
  uint8_t junk[4] = {0};
  std::vector<uint8_t> out;
  EXPECT_FALSE(ulpfec::Recover(junk, sizeof(junk), {}, 1, &out));
}

}  // namespace
}  // namespace webrtc
