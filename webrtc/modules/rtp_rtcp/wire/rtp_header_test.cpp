/*
 * Tests the extension map, the frame-property value, the RTP header writer and parser, and
 * sequence number order. Writer tests compare whole packets with golden bytes and then parse them
 * back, so both directions are tied to the same layout. Parser tests use hand-made bytes and keep
 * two outcomes apart: a bad extension element ends the element walk but the packet is still
 * accepted, while a header, extension block or padding that does not fit rejects the packet.
 */
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

using ModuleRTPUtility::RTPHeaderParser;

// Ids 0 and 15 lie just outside the valid range. Registering the same pair twice succeeds, but
// binding id 4 to a second type fails and must leave the first binding in place, which GetType
// then confirms.
TEST(RtpHeaderExtensionMapTest, RegistrationRules) {
  RtpHeaderExtensionMap map;
  EXPECT_EQ(-1, map.Register(kRtpExtensionVideoFrameProperty, 0));
  EXPECT_EQ(-1, map.Register(kRtpExtensionVideoFrameProperty, 15));
  EXPECT_EQ(0, map.Register(kRtpExtensionVideoFrameProperty, 4));
  EXPECT_EQ(0, map.Register(kRtpExtensionVideoFrameProperty, 4));
  EXPECT_EQ(-1, map.Register(kRtpExtensionTransmissionTimeOffset, 4));
  RTPExtensionType type;
  ASSERT_TRUE(map.GetType(4, &type));
  EXPECT_EQ(kRtpExtensionVideoFrameProperty, type);
  // One 4-byte element plus the 4-byte block header. After Deregister the total falls to 0 rather
  // than 4, because an empty block is not written at all.
  EXPECT_EQ(8u, map.TotalLengthInBytes());
  EXPECT_EQ(0, map.Deregister(kRtpExtensionVideoFrameProperty));
  EXPECT_EQ(0u, map.TotalLengthInBytes());
  EXPECT_EQ(-1, map.Deregister(kRtpExtensionVideoFrameProperty));
}

// The first three rows change one flag at a time against the same size, so each flag can be read
// off the value: dropping first packet turns 0x69B078 into 0x49B078, and dropping key frame turns
// it into 0x693078. The rejected rows have an unsupported aspect ratio or a flag value that needs
// more than two bits.
TEST(VideoFramePropertyTest, EncodesSizesAndFlags) {
  struct Case {
    int w, h;
    bool key, first;
    uint32_t flag;
    bool ok;
    uint32_t value;
  } cases[] = {
      {1920, 1080, true, true, 1, true, 0x69B078},
      {1920, 1080, true, false, 1, true, 0x49B078},
      {1920, 1080, false, true, 1, true, 0x693078},
      {1280, 720, false, false, 1, true, 0x493050},
      {640, 480, false, false, 1, true, 0x432428},   // 4:3, 40 units
      {352, 288, false, false, 1, true, 0x492B16},   // 11:9, 22 units
      {8000, 4500, false, false, 0, true, 0x4910FF}, // width units capped at 255
      {1366, 768, true, true, 1, false, 0},
      {1440, 900, true, true, 1, false, 0},
      {1920, 1080, true, true, 4, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " flag " << c.flag);
    // A recognisable starting value shows that a refused call has written nothing.
    uint32_t value = 0xABCDEF;
    EXPECT_EQ(c.ok, EncodeVideoFramePropertyExt(&value, c.w, c.h, c.key, c.first, c.flag));
    EXPECT_EQ(c.ok ? c.value : 0xABCDEFu, value);
  }
}

// The wire bytes have bit 23 set on purpose. With 0x800000 as the starting value the result keeps
// that bit, giving 0xE9B078; starting from 0 it gives 0x69B078, which proves that the bit comes
// from the caller and not from the wire.
TEST(VideoFramePropertyTest, DecodeKeepsTopBitAndChecksLength) {
  const uint8_t bytes[] = {0xE9, 0xB0, 0x78};
  uint32_t value = 0x800000;
  EXPECT_EQ(-1, DecodeVideoFramePropertyExt(&value, nullptr, 3));
  EXPECT_EQ(-1, DecodeVideoFramePropertyExt(&value, bytes, 2));
  EXPECT_EQ(3, DecodeVideoFramePropertyExt(&value, bytes, 3));
  EXPECT_EQ(0xE9B078u, value);
  value = 0;
  DecodeVideoFramePropertyExt(&value, bytes, 3);
  EXPECT_EQ(0x69B078u, value);
}

// Writes in the order a sender must: fixed header, extension block right behind it, then payload.
// The buffer starts larger than needed, is cut to the bytes written, and gets one payload byte.
// With no CSRCs the pointer may be null, which is fine because a count of 0 means it is not read.
std::vector<uint8_t> BuildPacket(const RtpHeaderExtensionMap& map, uint32_t property,
                                 std::vector<uint32_t> csrcs = {}) {
  std::vector<uint8_t> p(200, 0);
  size_t n = ModuleRTPUtility::WriteRtpFixedHeader(p.data(), p.size(), true, 125, 0x1234,
                                                   0xCAFEBABE, 0x5A5A5A5A, csrcs.data(),
                                                   static_cast<uint8_t>(csrcs.size()));
  RtpExtensionValues values;
  values.video_frame_property = property;
  // Takes the packet start as well as the write position, since the X bit lives in the first byte
  // of the packet.
  n += ModuleRTPUtility::WriteExtensionBlock(p.data(), p.data() + n, p.size() - n, map, values);
  p.resize(n);
  p.push_back(0xAA);  // payload
  return p;
}

TEST(RtpHeaderTest, FramePropertyBlockGoldenBytes) {
  RtpHeaderExtensionMap map;
  ASSERT_EQ(0, map.Register(kRtpExtensionVideoFrameProperty, 4));
  const std::vector<uint8_t> p = BuildPacket(map, 0x69B078);
  // 0x90 is version 2 with the X bit, and 0xFD is the marker bit with payload type 125. After
  // 0xBEDE the count 1 means one 32-bit word of elements, and 0x42 is id 4 with length field 2,
  // that is three data bytes.
  const std::vector<uint8_t> expected = {0x90, 0xFD, 0x12, 0x34, 0xCA, 0xFE, 0xBA,
                                         0xBE, 0x5A, 0x5A, 0x5A, 0x5A, 0xBE, 0xDE,
                                         0x00, 0x01, 0x42, 0x69, 0xB0, 0x78, 0xAA};
  EXPECT_EQ(expected, p);

  RTPHeader h;
  ASSERT_TRUE(RTPHeaderParser(p.data(), p.size()).Parse(&h, &map));
  EXPECT_TRUE(h.markerBit);
  EXPECT_EQ(125, h.payloadType);
  EXPECT_EQ(0x1234, h.sequenceNumber);
  EXPECT_EQ(0xCAFEBABEu, h.timestamp);
  EXPECT_EQ(0x5A5A5A5Au, h.ssrc);
  // 12 bytes of fixed header, 4 of block header and 4 for the element.
  EXPECT_EQ(20, h.headerLength);
  EXPECT_TRUE(h.extension.hasVideoFrameProperty);
  EXPECT_EQ(0x69B078u, h.extension.videoFrameProperty);
}

// The property value is supplied but no type is registered, so nothing may be written for it. 0x82
// shows version 2, two CSRCs and a clear X bit, and the size is 12 + 8 + 1 payload byte.
TEST(RtpHeaderTest, NoRegisteredExtensionWritesNoBlock) {
  RtpHeaderExtensionMap map;
  const std::vector<uint8_t> p = BuildPacket(map, 0x69B078, {1, 2});
  ASSERT_EQ(12u + 8 + 1, p.size());
  EXPECT_EQ(0x82, p[0]);
  RTPHeader h;
  ASSERT_TRUE(RTPHeaderParser(p.data(), p.size()).Parse(&h, &map));
  EXPECT_EQ(2, h.numCSRCs);
  EXPECT_EQ(2u, h.arrOfCSRCs[1]);
  EXPECT_FALSE(h.extension.hasVideoFrameProperty);
}

// Id 4 is registered before id 2, yet id 2 must come first on the wire because the map is walked
// by id. Audio level adds no bytes, so the count stays at two words and the total is 12 + 4 + 8 =
// 24.
TEST(RtpHeaderTest, ElementsWalkedInIdOrder) {
  RtpHeaderExtensionMap map;
  ASSERT_EQ(0, map.Register(kRtpExtensionVideoFrameProperty, 4));
  ASSERT_EQ(0, map.Register(kRtpExtensionTransmissionTimeOffset, 2));
  ASSERT_EQ(0, map.Register(kRtpExtensionAudioLevel, 9));  // writes nothing
  std::vector<uint8_t> p(64);
  RtpExtensionValues v;
  // A negative offset covers both halves of the sign handling: it is written as FF FF FE and must
  // be read back as -2.
  v.transmission_time_offset = -2;
  v.video_frame_property = 0x493050;
  size_t n = ModuleRTPUtility::WriteRtpFixedHeader(p.data(), p.size(), false, 96, 1, 2, 3,
                                                   nullptr, 0);
  n += ModuleRTPUtility::WriteExtensionBlock(p.data(), p.data() + n, p.size() - n, map, v);
  ASSERT_EQ(24u, n);
  const std::vector<uint8_t> block(p.begin() + 12, p.begin() + 24);
  EXPECT_EQ((std::vector<uint8_t>{0xBE, 0xDE, 0, 2, 0x22, 0xFF, 0xFF, 0xFE, 0x42, 0x49, 0x30,
                                  0x50}),
            block);
  p.resize(n);
  RTPHeader h;
  ASSERT_TRUE(RTPHeaderParser(p.data(), p.size()).Parse(&h, &map));
  EXPECT_EQ(-2, h.extension.transmissionTimeOffset);
  EXPECT_EQ(0x493050u, h.extension.videoFrameProperty);
}

// Most cases place a valid property element (0x42 ...) behind the one under test, so has_property
// tells whether the walk got that far. In the last case 0x42 is the final byte of the block, where
// a 4-byte element cannot fit.
TEST(RtpHeaderTest, ElementParsingStops) {
  RtpHeaderExtensionMap map;
  ASSERT_EQ(0, map.Register(kRtpExtensionVideoFrameProperty, 4));
  ASSERT_EQ(0, map.Register(kRtpExtensionTransmissionTimeOffset, 2));
  struct Case {
    const char* name;
    std::vector<uint8_t> elements;
    bool has_offset, has_property;
  } cases[] = {
      {"id 15 ends", {0xF2, 1, 2, 3, 0x42, 0x69, 0xB0, 0x78}, false, false},
      {"unknown id ends", {0x72, 1, 2, 3, 0x42, 0x69, 0xB0, 0x78}, false, false},
      {"wrong property length", {0x41, 0x69, 0xB0, 0x42, 0x69, 0xB0, 0x78, 0}, false, false},
      {"padding skipped", {0x00, 0x00, 0x00, 0x00, 0x42, 0x69, 0xB0, 0x78}, false, true},
      {"both", {0x22, 0, 0, 5, 0x42, 0x69, 0xB0, 0x78}, true, true},
      {"element cut by block end", {0, 0, 0, 0, 0, 0, 0, 0x42}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed header with the X bit and a block of two words, so each case must supply exactly 8
    // element bytes.
    std::vector<uint8_t> p = {0x90, 125, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE, 0, 2};
    p.insert(p.end(), c.elements.begin(), c.elements.end());
    RTPHeader h;
    // Parsing has to succeed in every case: a faulty element loses extensions, not the packet.
    ASSERT_TRUE(RTPHeaderParser(p.data(), p.size()).Parse(&h, &map));
    EXPECT_EQ(c.has_offset, h.extension.hasTransmissionTimeOffset);
    EXPECT_EQ(c.has_property, h.extension.hasVideoFrameProperty);
    if (!c.has_property) {
      EXPECT_EQ(0u, h.extension.videoFrameProperty);
    }
  }
}

// An element of a registered type the parser does not know ends the parse
// with a trace at the stream level.
TEST(RtpHeaderTest, UnknownElementTypeIsTracedAtTheStreamLevel) {
  RtpHeaderExtensionMap map;
  // Value 5 lies outside the named types. Register does not check the type, so the walk finds id 3
  // in the map and reaches the parser's default branch.
  ASSERT_EQ(0, map.Register(static_cast<RTPExtensionType>(5), 3));
  ASSERT_EQ(0, map.Register(kRtpExtensionVideoFrameProperty, 4));
  std::vector<uint8_t> p = {0x90, 125, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE, 0, 2,
                            0x32, 1, 2, 3, 0x42, 0x69, 0xB0, 0x78};
  // The second filter enables the other low 16 bits but not the stream bit, so silence there shows
  // that the message belongs to the stream level.
  const struct {
    uint32_t filter;
    bool traced;
  } cases[] = {{kTraceStream, true}, {0xFFFFu & ~static_cast<uint32_t>(kTraceStream), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    Trace::set_level_filter(c.filter);
    ::testing::internal::CaptureStderr();
    RTPHeader h;
    const bool parsed = RTPHeaderParser(p.data(), p.size()).Parse(&h, &map);
    const std::string out = ::testing::internal::GetCapturedStderr();
    // The filter is global state. It is reset before the assertions because a failing ASSERT_TRUE
    // leaves the test at once and would carry the filter into later tests.
    Trace::set_level_filter(0);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(h.extension.hasVideoFrameProperty);  // parsing ended at the unknown element
    EXPECT_EQ(c.traced, out.find("STREAM    ;") != std::string::npos &&
                            out.find("Extension type not implemented.") != std::string::npos)
        << out;
  }
}

// Each packet misses one size or format rule. With one CSRC declared, 16 bytes are needed but 14
// exist; a two-word extension needs 24 but 20 exist; a padding count of 9 behind the 12-byte
// header would need 21 but 15 exist.
TEST(RtpHeaderTest, RejectsWhatDoesNotFit) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"short", {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
      {"version 1", {0x40, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"csrc beyond end", {0x81, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
      {"extension header cut", {0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE}},
      {"extension length beyond end",
       {0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE, 0, 2, 0x42, 0, 0, 0}},
      {"padding beyond end", {0xA0, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9}},
      {"zero padding count", {0xA0, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}},
  };
  RtpHeaderExtensionMap map;
  ASSERT_EQ(0, map.Register(kRtpExtensionVideoFrameProperty, 4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RTPHeader h;
    EXPECT_FALSE(RTPHeaderParser(c.bytes.data(), c.bytes.size()).Parse(&h, &map));
  }
}

// Covers the wrap and the edges of the half range. From 65530 to 5 is 11 steps modulo 65536, so 5
// is newer. A gap of 32767 still counts as newer, but at exactly 32768 neither number is newer
// than the other.
TEST(SequenceNumberTest, RtpOrder) {
  EXPECT_TRUE(IsNewerSequenceNumber(5, 65530));
  EXPECT_EQ(11, SequenceNumberDistance(5, 65530));
  EXPECT_FALSE(IsNewerSequenceNumber(65530, 5));
  EXPECT_FALSE(IsNewerSequenceNumber(7, 7));
  EXPECT_TRUE(IsNewerSequenceNumber(32767, 0));
  EXPECT_FALSE(IsNewerSequenceNumber(32768, 0));
}

}  // namespace
}  // namespace webrtc
