/*
 * Checks the RTCP builders and ParseCompound against each other and against fixed wire bytes. A
 * typical test appends one or more packets to a single vector, compares it with a golden byte
 * list, then parses the whole vector and inspects the RTCPPacketInformation it fills. The golden
 * lists catch an error that builder and parser share, which a round trip alone would let through.
 * Other tests feed hand-made bytes to separate a bad element that is merely skipped from a bad
 * length that fails the whole compound.
 */
#include "webrtc/modules/rtp_rtcp/wire/rtcp_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtc {
namespace {

// The sender SSRC has four different bytes, so a swapped byte order shows up in the golden lists.
// kOurs repeats one byte and cannot reveal that.
constexpr uint32_t kBox = 0x11223344;
constexpr uint32_t kOurs = 0x5A5A5A5A;

// The header's length field counts 32-bit words minus one: 20 bytes are 5 words, so it holds 4. In
// 0x81 the top two bits are version 2 and the low five bits carry the sub type, here 1.
TEST(RtcpPacketTest, AppGoldenBytes) {
  std::vector<uint8_t> out;
  // The data is a whole number of 32-bit words, so the expected packet needs no padding after it.
  const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x00, 0x09, 0, 0};
  rtcp::BuildApp(&out, kOurs, 1, 0x4E4B4E46, data, sizeof(data));
  const std::vector<uint8_t> expected = {0x81, 204,  0,    4,    0x5A, 0x5A, 0x5A,
                                         0x5A, 'N',  'K',  'N',  'F',  0x11, 0x22,
                                         0x33, 0x44, 0x00, 0x09, 0,    0};
  EXPECT_EQ(expected, out);
  RTCPPacketInformation info;
  ASSERT_TRUE(rtcp::ParseCompound(out.data(), out.size(), &info));
  EXPECT_EQ(kRtcpApp, info.packet_types);
  ASSERT_EQ(1u, info.apps.size());
  EXPECT_EQ(1, info.apps[0].sub_type);
  EXPECT_EQ(0x4E4B4E46u, info.apps[0].name);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 8), info.apps[0].data);
}

// Each NACK entry is a base sequence number plus a 16-bit mask in which bit i stands for base + 1
// + i. From base 100, 101 sets bit 0 and 116 sets bit 15, giving 0x8001. From base 65535, number 1
// is two steps on modulo 65536, so it sets bit 1, giving 0x02.
TEST(RtcpPacketTest, NackGoldenBytesAndExpansion) {
  std::vector<uint8_t> out;
  rtcp::BuildNack(&out, kBox, kOurs, {100, 101, 116, 117, 65535, 1});
  const std::vector<uint8_t> expected = {
      0x81, 205, 0, 5, 0x11, 0x22, 0x33, 0x44, 0x5A, 0x5A, 0x5A, 0x5A,
      0, 100, 0x80, 0x01,     // 100 + 101 + 116
      0, 117, 0, 0,           // 117 (118 is past 116+16)
      0xFF, 0xFF, 0, 0x02,    // 65535 + 1 across the wrap
  };
  EXPECT_EQ(expected, out);
  RTCPPacketInformation info;
  ASSERT_TRUE(rtcp::ParseCompound(out.data(), out.size(), &info));
  ASSERT_EQ(1u, info.nacks.size());
  EXPECT_EQ(kOurs, info.nacks[0].media_ssrc);
  // The parser must expand each base before its mask bits and keep the entries in wire order, so
  // the list comes back as it was given, with 65535 ahead of 1.
  EXPECT_EQ((std::vector<uint16_t>{100, 101, 116, 117, 65535, 1}), info.nacks[0].sequence_numbers);
}

// Slice loss (RFC 4585 6.3.2) and reference picture selection (6.3.3).
TEST(RtcpPacketTest, SliAndRpsiGoldenBytes) {
  std::vector<uint8_t> out;
  // Both builders append to the same vector, so the second packet starts right behind the first
  // and the parser has to step over the first by its length field.
  rtcp::BuildSli(&out, kBox, kOurs, 0x2A);
  rtcp::BuildRpsi(&out, kBox, kOurs, 100, 300);  // 300 = 2 * 128 + 44
  // The low five bits of the first byte tell the two messages apart, 2 for SLI and 3 for RPSI,
  // since both use packet type 206. In the RPSI string the high bit marks that another group
  // follows: 0x82 is 2 with more to come and 44 is the last, so 2 * 128 + 44 = 300.
  const std::vector<uint8_t> expected = {
      0x82, 206, 0, 3, 0x11, 0x22, 0x33, 0x44, 0x5A, 0x5A, 0x5A, 0x5A, 0, 0, 0, 0x2A,
      0x83, 206, 0, 3, 0x11, 0x22, 0x33, 0x44, 0x5A, 0x5A, 0x5A, 0x5A,
      0,    100, 0x82, 44,  // no padding bits, payload type, two 7-bit groups
  };
  EXPECT_EQ(expected, out);
  RTCPPacketInformation info;
  ASSERT_TRUE(rtcp::ParseCompound(out.data(), out.size(), &info));
  EXPECT_EQ(kRtcpSli | kRtcpRpsi, info.packet_types);
  ASSERT_EQ(1u, info.slis.size());
  EXPECT_EQ(kOurs, info.slis[0].media_ssrc);
  EXPECT_EQ(0x2A, info.slis[0].picture_id);
  ASSERT_EQ(1u, info.rpsis.size());
  EXPECT_EQ(kOurs, info.rpsis[0].media_ssrc);
  EXPECT_EQ(300u, info.rpsis[0].picture_id);
}

// An RPSI whose bit string is not whole bytes, claims more padding than it
// has, or is longer than 63 bits is skipped; the compound still parses.
TEST(RtcpPacketTest, MalformedRpsiIsSkipped) {
  // Each FCI starts with the count of padding bits and the payload type, followed by the bit
  // string. The cases claim 4 padding bits, which leaves a partial byte; 17 padding bits on a
  // 16-bit string; and ten 7-bit groups, which make 70 bits.
  struct Case {
    const char* name;
    std::vector<uint8_t> fci;
  } cases[] = {
      {"partial byte", {4, 100, 0x81, 0x02}},
      {"padding beyond the string", {17, 100, 0x81, 0x02}},
      {"ten groups", {0, 100, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The length field is worked out from the FCI so that the packet framing stays valid: 4 FCI
    // bytes give 3 and 12 give 5. A wrong length would fail the whole compound and never reach the
    // RPSI check.
    std::vector<uint8_t> out = {0x83, 206, 0, static_cast<uint8_t>(2 + c.fci.size() / 4),
                                0x11, 0x22, 0x33, 0x44, 0x5A, 0x5A, 0x5A, 0x5A};
    out.insert(out.end(), c.fci.begin(), c.fci.end());
    RTCPPacketInformation info;
    ASSERT_TRUE(rtcp::ParseCompound(out.data(), out.size(), &info));
    EXPECT_TRUE(info.rpsis.empty());
  }
}

// Sends several packet types through one buffer in a single pass. The parser has to collect a flag
// and the fields for each of them without one packet disturbing the results of another.
TEST(RtcpPacketTest, CompoundRoundTrip) {
  std::vector<uint8_t> out;
  RTCPReportBlock block;
  block.source_ssrc = kOurs;
  block.fraction_lost = 25;
  // Cumulative loss shares a 32-bit word with the fraction lost and has 24 bits, so the test value
  // fills three distinct bytes.
  block.cumulative_lost = 0x010203;
  block.extended_highest_sequence_number = 70000;
  block.jitter = 12;
  block.last_sr = 0xAABBCCDD;
  block.delay_since_last_sr = 655;
  RTCPSenderInfo si{1, 2, 3, 4, 5};
  rtcp::BuildSenderReport(&out, kBox, si, {block});
  rtcp::BuildSdesCname(&out, kBox, "box-1");
  rtcp::BuildPli(&out, kBox, kOurs);
  rtcp::BuildFir(&out, kBox, kOurs, 7);
  // REMB carries an 18-bit mantissa and an exponent, so only some rates survive unchanged. 2500000
  // is 156250 << 4, which is exact, and the equality check below depends on that.
  rtcp::BuildRemb(&out, kBox, 2500000, {kOurs});
  rtcp::BuildBye(&out, kBox);
  // Each RTCP packet ends on a 32-bit boundary, so the sum must too. The SDES text "box-1" is the
  // part that could break this, because its length is not a multiple of four.
  ASSERT_EQ(0u, out.size() % 4);

  RTCPPacketInformation info;
  ASSERT_TRUE(rtcp::ParseCompound(out.data(), out.size(), &info));
  EXPECT_EQ(kBox, info.remote_ssrc);
  // A sender report with a block raises both the general kRtcpReport flag and kRtcpSr; the
  // receiver report test further down expects the same pairing with kRtcpRr.
  EXPECT_EQ(kRtcpReport | kRtcpSr | kRtcpSdes | kRtcpPli | kRtcpFir | kRtcpRemb | kRtcpBye,
            info.packet_types);
  EXPECT_EQ(4u, info.sender_info.packet_count);
  ASSERT_EQ(1u, info.report_blocks.size());
  EXPECT_EQ(0x010203u, info.report_blocks[0].cumulative_lost);
  EXPECT_EQ(0xAABBCCDDu, info.report_blocks[0].last_sr);
  EXPECT_EQ("box-1", info.cname);
  EXPECT_EQ(std::vector<uint32_t>{kOurs}, info.pli_media_ssrcs);
  ASSERT_EQ(1u, info.fir_entries.size());
  EXPECT_EQ(kOurs, info.fir_entries[0].ssrc);
  EXPECT_EQ(7, info.fir_entries[0].sequence_number);
  EXPECT_EQ(2500000u, info.remb_bitrate_bps);
  EXPECT_EQ(std::vector<uint32_t>{kOurs}, info.remb_ssrcs);
  EXPECT_EQ(std::vector<uint32_t>{kBox}, info.bye_ssrcs);
}

// An empty block list still gives a valid 8-byte receiver report. In the REMB, the byte 0x0B packs
// exponent 2 into its upper six bits and the top two bits of the mantissa 0x3D090 into the lower
// two; 0xD0 and 0x90 hold the rest.
TEST(RtcpPacketTest, ReceiverReportAndRembGolden) {
  std::vector<uint8_t> out;
  rtcp::BuildReceiverReport(&out, kBox, {});
  rtcp::BuildRemb(&out, kBox, 1000000, {kOurs});
  const std::vector<uint8_t> expected = {
      0x80, 201, 0, 1, 0x11, 0x22, 0x33, 0x44,
      0x8F, 206, 0, 5, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 'R', 'E', 'M', 'B',
      1, 0x0B, 0xD0, 0x90, 0x5A, 0x5A, 0x5A, 0x5A};  // 1000000 = 250000 (0x3D090) << 2
  EXPECT_EQ(expected, out);
}

// What a box sends about our stream: RR with one report block, then its
// CNAME. The simulated box's own builder is checked against the same bytes
// (tools/sim_box/rtcp_reports_test.py).
TEST(RtcpPacketTest, ReceiverReportBlockAndCnameGolden) {
  // The CNAME item is type 1, length 5 and five characters. With the 8 bytes before it that makes
  // 15, so a single zero both ends the item list and fills the word.
  const std::vector<uint8_t> expected = {
      0x81, 201,  0,    7,    0x11, 0x22, 0x33, 0x44,                          // RR, one block
      0x5A, 0x5A, 0x5A, 0x5A, 0x40, 0x01, 0x02, 0x03, 0x00, 0x01, 0xF0, 0x0D,  // source, lost, ext. seq
      0x00, 0x00, 0x00, 0x20, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x01, 0x80, 0x00,  // jitter, LSR, DLSR
      0x81, 202,  0,    3,    0x11, 0x22, 0x33, 0x44, 1,    5,    'b',  'o',
      'x',  '@',  '1',  0};
  RTCPReportBlock block;
  block.source_ssrc = kOurs;
  block.fraction_lost = 0x40;
  block.cumulative_lost = 0x010203;
  block.extended_highest_sequence_number = 0x0001F00D;
  block.jitter = 0x20;
  block.last_sr = 0xAABBCCDD;
  block.delay_since_last_sr = 0x00018000;
  std::vector<uint8_t> out;
  rtcp::BuildReceiverReport(&out, kBox, {block});
  rtcp::BuildSdesCname(&out, kBox, "box@1");
  EXPECT_EQ(expected, out);

  RTCPPacketInformation info;
  // Parses the expected bytes rather than the built ones, so the parser is tested against the
  // fixed layout even if the builder comparison above has failed.
  ASSERT_TRUE(rtcp::ParseCompound(expected.data(), expected.size(), &info));
  EXPECT_EQ(kRtcpReport | kRtcpRr | kRtcpSdes, info.packet_types);
  EXPECT_EQ(kBox, info.remote_ssrc);
  EXPECT_EQ("box@1", info.cname);
  ASSERT_EQ(1u, info.report_blocks.size());
  const RTCPReportBlock& got = info.report_blocks[0];
  EXPECT_EQ(kOurs, got.source_ssrc);
  EXPECT_EQ(0x40, got.fraction_lost);
  EXPECT_EQ(0x010203u, got.cumulative_lost);
  EXPECT_EQ(0x0001F00Du, got.extended_highest_sequence_number);
  EXPECT_EQ(0x20u, got.jitter);
  EXPECT_EQ(0xAABBCCDDu, got.last_sr);
  EXPECT_EQ(0x00018000u, got.delay_since_last_sr);
}

// Each case breaks one length or count rule, and ParseCompound must then return false for the
// whole datagram. For example, length 9 claims 40 bytes where 8 exist, and the SDES item claims 40
// characters where two remain.
TEST(RtcpPacketTest, RejectsBadLengths) {
  std::vector<uint8_t> good;
  rtcp::BuildReceiverReport(&good, kBox, {RTCPReportBlock()});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"cut header", {0x80, 201, 0}},
      {"length beyond datagram", {0x80, 201, 0, 9, 1, 2, 3, 4}},
      {"trailing bytes", {0x80, 201, 0, 1, 1, 2, 3, 4, 0x80}},
      {"version 1", {0x40, 201, 0, 1, 1, 2, 3, 4}},
      {"report count beyond packet", {0x81, 201, 0, 1, 1, 2, 3, 4}},
      {"sender report too short", {0x80, 200, 0, 1, 1, 2, 3, 4}},
      {"padding larger than body", {0xA0, 201, 0, 1, 1, 2, 3, 9}},
      {"sdes item beyond packet", {0x81, 202, 0, 2, 1, 2, 3, 4, 1, 40, 'a', 'b'}},
      {"remb ssrc count beyond packet",
       {0x8F, 206, 0, 4, 1, 2, 3, 4, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 3, 0, 0, 1}},
      {"bye count beyond packet", {0x83, 203, 0, 1, 1, 2, 3, 4}},
  };
  RTCPPacketInformation info;
  // A well-formed report has to pass first; otherwise a parser that refused everything would
  // satisfy the loop below.
  ASSERT_TRUE(rtcp::ParseCompound(good.data(), good.size(), &info));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(rtcp::ParseCompound(c.bytes.data(), c.bytes.size(), &info));
  }
}

}  // namespace
}  // namespace webrtc
