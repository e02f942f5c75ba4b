/*
 * Tests packetising, RED and FEC, mostly through the whole RTP module with a transport that
 * records the packets, and once with only a recording sender behind RTPSenderInterface. The module
 * tests send a frame, then parse transport_.rtp and compare headers, payload bytes and packet
 * counts with the input. Tests that send several frames clear the recorded packets in between,
 * while sender state such as the frame property carries over. Further tests check codec names, the
 * frame-property value on its own, and that switching the start-code mode during sends does not
 * deadlock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "webrtc/modules/rtp_rtcp/rtp_payload_registry.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp.h"
#include "testing/rtp/rtp_rtcp_module_fixture.h"
#include "webrtc/modules/rtp_rtcp/wire/red.h"
#include "webrtc/modules/rtp_rtcp/wire/ulpfec.h"
#include "webrtc/modules/rtp_rtcp/wire/vp8_payload_descriptor.h"
#include "testing/watchdog/finish_within.h"

namespace webrtc {
namespace {

using ModuleRTPUtility::RTPHeaderParser;

// Helpers for recorded packets that carry the frame-property extension.
class H264PacketizerTest : public RtpRtcpModuleTest {
 protected:
  // The extension is registered under id 4 in a local map, since the parser needs it to decode the
  // property value.
  std::vector<RTPHeader> Headers() {
    RtpHeaderExtensionMap map;
    EXPECT_EQ(0, map.Register(kRtpExtensionVideoFrameProperty, 4));
    std::vector<RTPHeader> out;
    for (const auto& p : transport_.rtp) {
      RTPHeader h;
      EXPECT_TRUE(RTPHeaderParser(p.data(), p.size()).Parse(&h, &map));
      out.push_back(h);
    }
    return out;
  }
  std::vector<uint8_t> Reassembled() {
    std::vector<uint8_t> out;
    // Each payload starts at byte 20: 12 bytes of fixed header, 4 of extension header and 4 for
    // the one element. This does not hold for RED packets, which have one more byte in front of
    // the media.
    for (const auto& p : transport_.rtp) out.insert(out.end(), p.begin() + 20, p.end());
    return out;
  }
};

// The sizes sit around the limit of 1452 bytes: exactly one piece, one byte more, an exact
// multiple that must not produce an empty fourth packet, and 100000 bytes, where 68 full pieces
// hold 98736 and the rest makes the 69th.
TEST_F(H264PacketizerTest, CutsIntoEqualPiecesWithMarkerOnLast) {
  const uint16_t piece = module_->MaxDataPayloadLength();
  ASSERT_EQ(1472 - 20, piece);
  struct Case {
    size_t size;
    size_t packets;
  } cases[] = {{5, 1}, {piece, 1}, {piece + 1u, 2}, {3u * piece, 3}, {100000, 69}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    transport_.rtp.clear();
    const std::vector<uint8_t> au = AccessUnit(c.size);
    ASSERT_EQ(0, SendFrame(au));
    ASSERT_EQ(c.packets, transport_.rtp.size());
    const std::vector<RTPHeader> h = Headers();
    for (size_t i = 0; i < h.size(); ++i) {
      EXPECT_EQ(i + 1 == h.size(), h[i].markerBit);
      EXPECT_EQ(kOurSsrc, h[i].ssrc);
      EXPECT_EQ(kH264PayloadType, h[i].payloadType);
      EXPECT_EQ(h[0].timestamp, h[i].timestamp);
      // The cast makes the expected number wrap at 65535, as RTP sequence numbers do.
      EXPECT_EQ(static_cast<uint16_t>(h[0].sequenceNumber + i), h[i].sequenceNumber);
      if (i + 1 < h.size()) {
        EXPECT_EQ(20u + piece, transport_.rtp[i].size());
      }
      EXPECT_LE(transport_.rtp[i].size(), 1472u);
    }
    // Headers of later pieces are written over earlier bytes of the send buffer. Equality here
    // shows that no packet was recorded with such damage.
    EXPECT_EQ(au, Reassembled());
  }
}

// Checks the extension byte by byte. The 4000 bytes go out as 1452, 1452 and 1096, hence three
// packets.
TEST_F(H264PacketizerTest, FramePropertyBytesOf1080pKeyFrame) {
  ASSERT_EQ(0, SendFrame(AccessUnit(4000)));
  ASSERT_EQ(3u, transport_.rtp.size());
  const std::vector<uint8_t> first(transport_.rtp[0].begin() + 12, transport_.rtp[0].begin() + 20);
  // 0xBEDE announces one-byte extension headers and 0x0001 one 32-bit word of elements. In 0x42
  // the high nibble is id 4 and the low nibble is the data length minus one, so three value bytes
  // follow.
  EXPECT_EQ((std::vector<uint8_t>{0xBE, 0xDE, 0x00, 0x01, 0x42, 0x69, 0xB0, 0x78}), first);
  for (size_t i = 1; i < 3; ++i) {
    const std::vector<uint8_t> later(transport_.rtp[i].begin() + 16, transport_.rtp[i].begin() + 20);
    // Only the first-packet bit 0x20 differs: 0x69 in the first packet becomes 0x49 in the later
    // ones.
    EXPECT_EQ((std::vector<uint8_t>{0x42, 0x49, 0xB0, 0x78}), later);
  }
  // 0x80 is RTP version 2 and 0x10 the flag that a header extension is present.
  EXPECT_EQ(0x90, transport_.rtp[0][0]);
}

// The cases build on each other and must stay in this order, because the sender keeps its property
// value between frames. With width 0 the value is not touched at all, so that case sees what the
// last packet of the key frame before it left: 0x69B050 with the first-packet bit cleared,
// 0x49B050.
TEST_F(H264PacketizerTest, FramePropertyUpdates) {
  struct Case {
    const char* name;
    uint16_t w, h;
    FrameType type;
    uint32_t first_value;
  } cases[] = {
      {"720p delta", 1280, 720, kVideoFrameDelta, 0x693050},
      // No aspect code: the 720p size stays, the bits follow this picture.
      {"1366x768 key", 1366, 768, kVideoFrameKey, 0x69B050},
      {"width 0 leaves the value", 0, 768, kVideoFrameDelta, 0x49B050},
      {"640x480 delta", 640, 480, kVideoFrameDelta, 0x632428},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.rtp.clear();
    // 3000 bytes make three packets of 1452, 1452 and 96 bytes, so each case also clears the
    // first-packet bit for the next one.
    ASSERT_EQ(0, SendFrame(AccessUnit(3000), c.type, c.w, c.h));
    const std::vector<RTPHeader> h = Headers();
    ASSERT_EQ(3u, h.size());
    EXPECT_EQ(c.first_value, h[0].extension.videoFrameProperty);
  }
}

// Start-code mode cuts raw bytes, so the two bytes in front of the start code must arrive as well.
TEST_F(H264PacketizerTest, BytesBeforeStartCodeAndErrors) {
  std::vector<uint8_t> au = {0xAB, 0xCD, 0, 0, 1, 0x41, 1, 2, 3};
  ASSERT_EQ(0, SendFrame(au));
  EXPECT_EQ(au, Reassembled());

  transport_.rtp.clear();
  std::vector<uint8_t> no_code = {1, 2, 3, 4, 5, 6, 7};
  // Without a start code no NAL header is found, and the frame is refused before a packet is
  // built.
  EXPECT_EQ(-1, SendFrame(no_code));
  std::vector<uint8_t> empty;
  EXPECT_EQ(-1, SendFrame(empty));
  EXPECT_TRUE(transport_.rtp.empty());

  module_->SetSendingStatus(false);
  EXPECT_EQ(-1, SendFrame(AccessUnit(100)));
}

// Compares resent packets with the sent ones byte for byte. The stored packets must not depend on
// the frame buffer, where later headers overwrite the tails of earlier pieces.
TEST_F(H264PacketizerTest, EveryPacketStoredForResend) {
  ASSERT_EQ(0, SendFrame(AccessUnit(5000), kVideoFrameDelta, 1280, 720));
  ASSERT_EQ(4u, transport_.rtp.size());
  const auto sent = transport_.rtp;
  transport_.rtp.clear();
  // The four numbers are those of this frame's packets, 5000 bytes cut into three full pieces and
  // 644 bytes; the fixture's sequence numbers start at 1000.
  module_->OnReceivedNACK({1000, 1001, 1002, 1003});
  EXPECT_EQ(sent, transport_.rtp);
}

// The rates the encoder hub reports to media optimisation: FEC packets and
// resends are counted apart from the new media packets.
TEST_F(H264PacketizerTest, SentRatesSplitMediaFecAndResends) {
  ASSERT_EQ(0, module_->SetGenericFECStatus(true, 96, 97));
  FecProtectionParams key, delta;
  key.fec_rate = 128;
  ASSERT_EQ(0, module_->SetFecParameters(&key, &delta));
  module_->SetStorePacketsStatus(true, 600);
  ASSERT_EQ(0, SendFrame(AccessUnit(8000)));
  uint64_t media_bytes = 0, fec_bytes = 0;
  for (const auto& p : transport_.rtp) {
    // With RED on, the byte right after the RTP header is the RED header, which names the inner
    // payload type: 97 for parity, otherwise media.
    RTPHeader h;
    ASSERT_TRUE(RTPHeaderParser(p.data(), p.size()).Parse(&h));
    (p[h.headerLength] == 97 ? fec_bytes : media_bytes) += p.size();
  }
  ASSERT_GT(fec_bytes, 0u);
  const uint64_t resent_bytes = transport_.rtp[0].size();
  module_->OnReceivedNACK({1000});
  // After exactly one second the rate in bits per second equals the bytes sent times 8, which lets
  // the checks below demand exact equality.
  clock_.AdvanceTimeMilliseconds(1000);
  module_->Process();
  uint32_t total = 0, video = 0, fec = 0, nack = 0;
  module_->BitrateSent(&total, &video, &fec, &nack);
  EXPECT_EQ(fec_bytes * 8, fec);
  EXPECT_EQ(resent_bytes * 8, nack);
  EXPECT_EQ((media_bytes + fec_bytes + resent_bytes) * 8, total);
  EXPECT_EQ(media_bytes * 8, video);
  module_->BitrateSent(nullptr, nullptr, nullptr, nullptr);  // all optional
}

// VP8 goes out with its payload descriptor: picture id in every packet, the
// start bit and partition index on the first piece of each partition, the
// marker on the last packet, the pieces concatenating to the frame.
TEST_F(H264PacketizerTest, Vp8PacketsCarryThePayloadDescriptor) {
  ASSERT_EQ(0, module_->RegisterSendPayload("VP8", 100));
  std::vector<uint8_t> frame(3000);
  // The pattern repeats only every 256 bytes, so pieces that are missing, swapped or shifted show
  // up when the joined frame is compared.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  RTPVideoHeader hdr;
  hdr.codec = kRtpVideoVp8;
  hdr.vp8.pictureId = 0x1234;
  hdr.vp8.tl0PicIdx = 9;
  hdr.vp8.temporalIdx = 0;
  // The descriptor takes 6 bytes here: two leading bytes, two for the picture id, one for the TL0
  // index and one for the temporal index. That leaves 1446 of 1452, so the whole frame splits into
  // 1446, 1446 and 108 bytes, and the two partitions into 1000, then 1446 and 554.
  struct Case {
    const char* name;
    std::vector<uint32_t> partitions;  // lengths; empty: no fragmentation header
    std::vector<std::pair<bool, uint8_t>> starts;  // (start bit, partition id) per packet
  } cases[] = {
      {"whole frame", {}, {{true, 0}, {false, 0}, {false, 0}}},
      {"two partitions", {1000, 2000}, {{true, 0}, {true, 1}, {false, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.rtp.clear();
    RTPFragmentationHeader frag;
    frag.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(c.partitions.size()));
    uint32_t offset = 0;
    for (size_t i = 0; i < c.partitions.size(); ++i) {
      frag.fragmentationOffset[i] = offset;
      frag.fragmentationLength[i] = c.partitions[i];
      offset += c.partitions[i];
    }
    // Sending from a copy keeps frame as an untouched reference for the comparison at the end.
    std::vector<uint8_t> copy = frame;
    ASSERT_EQ(0, module_->SendOutgoingData(kVideoFrameKey, 100, 90000, clock_.TimeInMilliseconds(), copy.data(),
                                           static_cast<uint32_t>(copy.size()), c.partitions.empty() ? nullptr : &frag,
                                           &hdr));
    ASSERT_EQ(c.starts.size(), transport_.rtp.size());
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < transport_.rtp.size(); ++i) {
      const auto& p = transport_.rtp[i];
      RTPHeader h;
      ASSERT_TRUE(RTPHeaderParser(p.data(), p.size()).Parse(&h));
      EXPECT_EQ(100, h.payloadType);
      EXPECT_EQ(i + 1 == transport_.rtp.size(), h.markerBit);
      Vp8PayloadDescriptor d;
      size_t length = 0;
      ASSERT_TRUE(vp8::ParseDescriptor(p.data() + h.headerLength, p.size() - h.headerLength, &d, &length));
      EXPECT_EQ(c.starts[i].first, d.start_of_partition) << i;
      EXPECT_EQ(c.starts[i].second, d.partition_id) << i;
      EXPECT_EQ(0x1234, d.picture_id);
      EXPECT_EQ(9, d.tl0_pic_idx);
      EXPECT_EQ(0, d.temporal_idx);
      EXPECT_LE(p.size(), 1472u);
      joined.insert(joined.end(), p.begin() + h.headerLength + length, p.end());
    }
    EXPECT_EQ(frame, joined);
  }
  // A partition beyond the frame is refused before anything is sent.
  transport_.rtp.clear();
  // The offset 2000 lies inside the 3000-byte frame, but only 1000 bytes follow it and the length
  // asks for 2000.
  RTPFragmentationHeader bad;
  bad.VerifyAndAllocateFragmentationHeader(1);
  bad.fragmentationOffset[0] = 2000;
  bad.fragmentationLength[0] = 2000;
  EXPECT_EQ(-1, module_->SendOutgoingData(kVideoFrameKey, 100, 93000, clock_.TimeInMilliseconds(), frame.data(),
                                          static_cast<uint32_t>(frame.size()), &bad, &hdr));
  EXPECT_TRUE(transport_.rtp.empty());
}

// Unwraps every RED packet, sorts it into media or parity by the inner payload type, and then uses
// the parity to restore a lost packet.
TEST_F(H264PacketizerTest, RedAndUlpfecOnTheWire) {
  ASSERT_EQ(0, module_->SetGenericFECStatus(true, 96, 97));
  FecProtectionParams key, delta;
  key.fec_rate = 128;
  delta.fec_rate = 0;
  ASSERT_EQ(0, module_->SetFecParameters(&key, &delta));
  const std::vector<uint8_t> au = AccessUnit(8000);
  ASSERT_EQ(0, SendFrame(au));
  std::vector<std::vector<uint8_t>> media;  // un-RED'ed media packets
  std::vector<std::vector<uint8_t>> fec;
  std::vector<uint8_t> joined;
  for (const auto& p : transport_.rtp) {
    ASSERT_LE(p.size(), 1472u);
    RTPHeader h;
    ASSERT_TRUE(RTPHeaderParser(p.data(), p.size()).Parse(&h));
    EXPECT_EQ(96, h.payloadType);
    uint8_t inner;
    size_t offset;
    ASSERT_TRUE(red::ParsePrimary(p.data() + h.headerLength, p.size() - h.headerLength, &inner, &offset));
    const uint8_t* body = p.data() + h.headerLength + offset;
    const size_t body_len = p.size() - h.headerLength - offset;
    if (inner == 97) {
      fec.emplace_back(body, body + body_len);
      continue;
    }
    EXPECT_EQ(125, inner);
    std::vector<uint8_t> plain(p.begin(), p.begin() + h.headerLength);
    // Rebuilds the packet as it was before RED: same header and marker, but with the media payload
    // type 125 in place of 96. Parity is computed over this plain form, so recovery needs it.
    plain[1] = static_cast<uint8_t>((plain[1] & 0x80) | 125);
    plain.insert(plain.end(), body, body + body_len);
    media.push_back(plain);
    joined.insert(joined.end(), body, body + body_len);
  }
  EXPECT_EQ(au, joined);
  ASSERT_EQ(6u, media.size());
  ASSERT_EQ(3u, fec.size());  // 6 packets at 128/256
  // FEC packet 0 protects media 0, 3: lose 3 and rebuild it.
  std::vector<ulpfec::MediaPacket> received = {{media[0].data(), media[0].size()}};
  std::vector<uint8_t> rebuilt;
  // One parity packet can restore one missing packet of its group, given the others. The SSRC is
  // passed in because ULPFEC data does not carry it.
  ASSERT_TRUE(ulpfec::Recover(fec[0].data(), fec[0].size(), received, kOurSsrc, &rebuilt));
  EXPECT_EQ(media[3], rebuilt);

  // A delta frame with rate 0 and a non-reference NAL (NRI 0) carries no FEC.
  transport_.rtp.clear();
  // Either condition alone would do: rate 0 collects nothing, and NRI 0 turns protection off for
  // the frame.
  ASSERT_EQ(0, SendFrame(AccessUnit(3000, 0x01), kVideoFrameDelta));
  EXPECT_EQ(3u, transport_.rtp.size());
}

// An access unit delimiter (0x09) has NRI 0 itself. Judged by it, every frame that starts with one
// would go unprotected, so the NAL unit behind it has to decide.
TEST_F(H264PacketizerTest, DelimiterFirstTakesProtectionFromNextNalu) {
  ASSERT_EQ(0, module_->SetGenericFECStatus(true, 96, 97));
  FecProtectionParams p;
  p.fec_rate = 255;
  ASSERT_EQ(0, module_->SetFecParameters(&p, &p));
  for (uint8_t nal : {0x01, 0x61}) {  // NRI 0: unprotected; NRI 3: protected
    SCOPED_TRACE(static_cast<int>(nal));
    transport_.rtp.clear();
    std::vector<uint8_t> au = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, nal, 1, 2, 3, 4};
    ASSERT_EQ(0, SendFrame(au, kVideoFrameDelta));
    // The 15 bytes fit into one media packet. At NRI 3 one parity packet follows it, at NRI 0
    // none.
    EXPECT_EQ(nal == 0x61 ? 2u : 1u, transport_.rtp.size());
  }
}

// Each NAL unit gets its own packets without start code, and only the last packet of the frame
// carries the marker.
TEST_F(H264PacketizerTest, WithoutStartCodeModeCutsNalUnits) {
  ASSERT_EQ(0, module_->SetSendVideoWithStartCode(false));
  std::vector<uint8_t> au = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65};
  // The frame is now 2018 bytes. Its last unit starts at byte 17 and is 2001 bytes long, so it
  // goes out as 1452 and 549.
  au.resize(au.size() + 2000, 0x55);
  ASSERT_EQ(0, SendFrame(au));
  const std::vector<RTPHeader> h = Headers();
  ASSERT_EQ(4u, h.size());  // SPS, PPS, IDR in two pieces
  EXPECT_FALSE(h[0].markerBit);
  EXPECT_FALSE(h[2].markerBit);
  EXPECT_TRUE(h[3].markerBit);
  EXPECT_EQ((std::vector<uint8_t>{0x67, 1, 2}),
            std::vector<uint8_t>(transport_.rtp[0].begin() + 20, transport_.rtp[0].end()));
  EXPECT_EQ(0u, h[0].extension.videoFrameProperty);  // not updated in this mode
}

// Runs each name through the sender's and the receiver's mapping. They agree except for ULPFEC,
// which is a type of its own only when receiving. "H26" and the empty name check that a name
// shorter than the codec prefix does not match.
TEST(PayloadRegistryTest, NamesMapToCodecTypesOnBothSides) {
  struct Case {
    const char* name;
    RtpVideoCodecTypes sender, receiver;
  } cases[] = {{"OPENH264", kRtpVideoH264, kRtpVideoH264}, {"openh264", kRtpVideoH264, kRtpVideoH264},
               {"h264", kRtpVideoH264, kRtpVideoH264},     {"H264-SVC", kRtpVideoH264, kRtpVideoH264},
               {"vp8", kRtpVideoVp8, kRtpVideoVp8},        {"ULPFEC", kRtpVideoGeneric, kRtpVideoFec},
               {"I420", kRtpVideoGeneric, kRtpVideoGeneric}, {"H26", kRtpVideoGeneric, kRtpVideoGeneric},
               {"", kRtpVideoGeneric, kRtpVideoGeneric}};
  SimulatedClock clock(0);
  RTPSender sender(0, &clock, nullptr, nullptr);
  RTPPayloadVideoStrategy receiver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payload* p = nullptr;
    // Payload type 100 is registered again in every round; the sender adds an entry each time and
    // does not reject the repeat.
    ASSERT_EQ(0, sender.Video()->RegisterVideoPayload(c.name, 100, 5000, p));
    EXPECT_EQ(c.sender, p->videoCodecType);
    EXPECT_EQ(5000u, p->maxRate);
    EXPECT_FALSE(p->audio);
    const auto r = receiver.CreatePayloadType(c.name, 100, 90000, 1, 7000);
    EXPECT_EQ(c.receiver, r->videoCodecType);
    EXPECT_EQ(7000u, r->maxRate);
  }
}

TEST(RtpSenderTest, FramePropertyTwoBitValueAboveThreeKeepsValue) {
  SimulatedClock clock(0);
  RTPSender sender(0, &clock, nullptr, nullptr);
  EXPECT_EQ(0, sender.SetVideoFrameProperty(1920, 1080, true, true, 1));
  // The value 4 does not fit into two bits. The call fails as a whole, so the key and first-packet
  // flags passed with it are not taken over either.
  EXPECT_EQ(-1, sender.SetVideoFrameProperty(1920, 1080, false, false, 4));
  EXPECT_EQ(0x69B078u, sender.VideoFrameProperty());
  // 1440x900 has no aspect-ratio code. The call reports -1 but still updates the flags: 0x69B078
  // loses 0x200000 (first packet) and 0x8000 (key) and becomes 0x493078.
  EXPECT_EQ(-1, sender.SetVideoFrameProperty(1440, 900, false, false, 1));
  EXPECT_EQ(0x493078u, sender.VideoFrameProperty());  // size kept, bits of this packet
  uint8_t element[4];
  // Until the extension is registered nothing is written and the length is 0; afterwards the
  // element takes 4 bytes.
  EXPECT_EQ(0, sender.BuildVideoFramePropertyExtension(element));
  ASSERT_EQ(0, sender.RegisterRtpHeaderExtension(kRtpExtensionVideoFrameProperty, 4));
  EXPECT_EQ(4, sender.BuildVideoFramePropertyExtension(element));
  EXPECT_EQ(0x42, element[0]);
}

// A first picture without an aspect-ratio code (1366x768) sends no valid
// value: zero size terms would make a receiver divide by zero. The value
// becomes valid with the first picture that has one.
TEST(RtpSenderTest, FramePropertyStaysUnsetUntilAPictureSizeWasEncoded) {
  SimulatedClock clock(0);
  RTPSender sender(0, &clock, nullptr, nullptr);
  ASSERT_EQ(0, sender.RegisterRtpHeaderExtension(kRtpExtensionVideoFrameProperty, 4));
  EXPECT_EQ(-1, sender.SetVideoFrameProperty(1366, 768, true, true, 1));
  EXPECT_EQ(0u, sender.VideoFrameProperty());
  uint8_t element[4];
  // The element is still written at its full 4 bytes with a zero value, so the header length is
  // the same with or without a known picture size.
  ASSERT_EQ(4, sender.BuildVideoFramePropertyExtension(element));
  EXPECT_EQ((std::vector<uint8_t>{0x42, 0x00, 0x00, 0x00}), std::vector<uint8_t>(element, element + 4));
  EXPECT_EQ(0, sender.SetVideoFrameProperty(1280, 720, false, true, 1));
  EXPECT_EQ(0x693050u, sender.VideoFrameProperty());
}

// The start-code switch takes the video sender's lock inside the send lock;
// sizing each picture with FEC on (MaxDataPayloadLength asks the video
// sender for the FEC overhead, which needs the header length) must take
// them in that order too, or the two threads stop on each other's lock.
TEST_F(H264PacketizerTest, StartCodeSwitchedWhilePicturesGoOutWithFec) {
  ASSERT_EQ(0, module_->SetGenericFECStatus(true, 96, 97));
  FecProtectionParams p;
  p.fec_rate = 128;
  ASSERT_EQ(0, module_->SetFecParameters(&p, &p));
  // Many short sends give the two threads many chances to meet between taking one lock and the
  // other.
  constexpr int kPictures = 20000;
  std::atomic<bool> sending{true};
  std::atomic<int> switches{0};
  // A deadlock would hang the test, so the time limit turns it into a failure.
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "start-code switch beside FEC sends", [&] {
    std::thread switcher([&] {
      // Starts by switching the mode off, then alternates, so pictures go out in both modes.
      for (bool on = false; sending; on = !on) {
        module_->SetSendVideoWithStartCode(on);
        ++switches;
      }
    });
    for (int i = 0; i < kPictures; ++i) {
      EXPECT_EQ(0, SendFrame(AccessUnit(200), kVideoFrameKey, 1920, 1080, 90000 + 3000 * i));
    }
    // Has to come before the join, since the switcher only leaves its loop once this is false.
    sending = false;
    switcher.join();
  });
  EXPECT_GT(switches.load(), 0);
  // Pictures sent without start codes get no parity, so the total exceeds one packet per picture
  // only through those sent in start-code mode.
  EXPECT_GT(transport_.rtp.size(), 1u * kPictures);  // media, FEC beside it
}

static_assert(std::is_abstract<RtpRtcp>::value && std::is_base_of<RtpRtcp, ModuleRtpRtcpImpl>::value,
              "the module is used through its interface");
static_assert(std::is_abstract<RTPSenderInterface>::value && std::is_base_of<RTPSenderInterface, RTPSender>::value,
              "the video sender reaches the RTP sender through its interface");

// A stand-in RTP sender: the packetiser needs nothing but the interface.
class RecordingRtpSender : public RTPSenderInterface {
 public:
  uint32_t SSRC() const override { return 0x1234; }
  uint32_t Timestamp() const override { return 0; }
  // Returns the same length as RTPHeaderLength, because the packetiser gives up on a frame when
  // the two differ. Apart from the marker bit the header is zero.
  int32_t BuildRTPheader(uint8_t* buffer, int8_t, bool marker_bit, uint32_t, bool, bool) override {
    std::memset(buffer, 0, kHeader);
    buffer[1] = marker_bit ? 0x80 : 0;
    ++sequence_number;
    return kHeader;
  }
  uint16_t RTPHeaderLength() const override { return kHeader; }
  uint16_t SequenceNumber() const override { return sequence_number; }
  uint16_t MaxPayloadLength() const override { return kHeader + kPiece; }
  uint16_t MaxDataPayloadLength() const override { return kPiece; }
  uint16_t PacketOverHead() const override { return 28; }
  int32_t SetVideoFrameProperty(int width, int height, bool is_key, bool first_packet, int) override {
    properties.push_back({width, height, is_key, first_packet});
    return 0;
  }
  int32_t SetSendVideoWithStartCode(bool) override { return 0; }
  int32_t SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length, int64_t,
                        StorageType) override {
    // Copies the packet at once: the buffer belongs to the packetiser, which writes the next
    // header over its tail.
    packets.emplace_back(buffer, buffer + rtp_header_length + payload_length);
    return 0;
  }
  void UpdateFecSent(int) override {}

  static constexpr uint16_t kHeader = 12, kPiece = 100;
  struct Property {
    int width, height;
    bool key, first;
  };
  uint16_t sequence_number = 0;
  std::vector<Property> properties;
  std::vector<std::vector<uint8_t>> packets;
};

// Cuts 250 bytes into 100, 100 and 50 through the default start-code mode, calling SendH264
// directly with FEC off.
TEST(RTPSenderVideoTest, PacketisesThroughTheSenderInterface) {
  RecordingRtpSender sender;
  RTPSenderVideo video(0, &sender);
  std::vector<uint8_t> au(250, 0xAB);
  au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = 0x65;  // IDR
  // au itself changes during the send. The headers of the second and third packet are written over
  // bytes 88 to 99 and 188 to 199, so the comparison needs this copy.
  const std::vector<uint8_t> original = au;
  RTPVideoHeader header;
  header.width = 1280;
  header.height = 720;
  ASSERT_EQ(0, video.SendH264(kVideoFrameKey, 125, 9000, 100, au.data(), static_cast<uint32_t>(au.size()), &header));
  ASSERT_EQ(3u, sender.packets.size());
  std::vector<uint8_t> payload;
  for (size_t i = 0; i < sender.packets.size(); ++i) {
    EXPECT_EQ(i + 1 == sender.packets.size() ? 0x80 : 0x00, sender.packets[i][1]) << "marker on the last piece";
    payload.insert(payload.end(), sender.packets[i].begin() + RecordingRtpSender::kHeader, sender.packets[i].end());
  }
  EXPECT_EQ(original, payload);
  // The property is set once per packet, and only the first call carries the first-packet flag.
  ASSERT_EQ(3u, sender.properties.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(1280, sender.properties[i].width);
    EXPECT_TRUE(sender.properties[i].key);
    EXPECT_EQ(i == 0, sender.properties[i].first);
  }
}

}  // namespace
}  // namespace webrtc
