/*
 * Checks payload typing at three levels: the parser alone, RTPReceiverVideo with hand-built
 * headers, and RtpStreamReceiver fed with packets from the real sender module. A recording
 * callback copies whatever is delivered, and the tests compare the copies with the expected bytes,
 * frame type, first-packet flag and size. Most cases sit in tables; where a receiver is shared
 * between rows, the rows depend on their order, because each packet may inherit from the one
 * before.
 */
#include "webrtc/modules/rtp_rtcp/rtp_receiver_video.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/rtp/rtp_rtcp_module_fixture.h"
#include "webrtc/modules/rtp_rtcp/rtp_stream_receiver.h"
#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"

namespace webrtc {
namespace {

// Owns copies of the payload and header, so they can be checked after the packet buffers are gone.
struct Delivered {
  std::vector<uint8_t> payload;
  WebRtcRTPHeader header;
};

// Accepts all packets, so a -1 from RTPReceiverVideo in these tests comes from typing and not from
// the callback.
class RecordingData : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length,
                                const WebRtcRTPHeader* header) override {
    packets.push_back({std::vector<uint8_t>(payload, payload + length), *header});
    return 0;
  }
  std::vector<Delivered> packets;
};

// With the default 0 the valid bit is clear, so the receiver has to work from the payload bytes.
WebRtcRTPHeader Header(uint32_t property = 0) {
  WebRtcRTPHeader h;
  h.header.extension.videoFrameProperty = property;
  return h;
}

// Each payload is typed by the parser directly and then sent through a new receiver, which starts
// with no earlier frame type to inherit.
TEST(RtpReceiverVideoTest, PayloadTypingTable) {
  constexpr uint32_t kFirst = kFramePropertyValid | kFramePropertyFirstPacket;
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    uint32_t property;
    bool parsed;
    FrameType type;  // of the RTP header when delivered as a first packet
  } cases[] = {
      {"SPS", {0, 0, 0, 1, 0x67, 0x42}, 0, true, kVideoFrameKey},
      {"slice NRI 2", {0, 0, 0, 1, 0x41, 0x9A}, 0, true, kVideoFrameDelta},
      {"delimiter then IDR", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x65, 0x88}, 0, true, kVideoFrameKey},
      {"SEI then IDR", {0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x65, 0x88}, 0, true, kVideoFrameKey},
      {"IDR with NRI 0", {0, 0, 0, 1, 0x05, 0x88}, 0, true, kVideoFrameDelta},
      {"property key bit, no start code", {0xAA, 0xBB, 0xCC}, kFirst | kFramePropertyKeyFrame, true, kVideoFrameKey},
      {"property delta", {0xAA, 0xBB, 0xCC}, kFirst, true, kVideoFrameDelta},
      {"four bytes", {0, 0, 0, 1}, 0, false, kFrameEmpty},
      {"no start code", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0, false, kFrameEmpty},
      {"header byte 0 ends the scan", {0, 0, 1, 0x00, 0, 0, 1, 0x65}, 0, false, kFrameEmpty},
      // The start code closes the payload: nothing behind it may be read.
      {"start code at the end", {0x11, 0x22, 0x33, 0, 0, 1}, 0, false, kFrameEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size heap copy, so that an over-read shows under ASan.
    std::vector<uint8_t> exact(c.payload);
    const WebRtcRTPHeader h = Header(c.property);
    RTPPayload p;
    p.type = kRtpVideoH264;
    p.data = exact.data();
    p.length = exact.size();
    EXPECT_EQ(c.parsed, RTPPayloadParser::ParseH264(p, &h));
    // Parse must give the same answer as the direct call, since it dispatches on the H.264 type
    // set above.
    EXPECT_EQ(c.parsed, RTPPayloadParser::Parse(p, &h));
    if (c.parsed) {
      // frame_type is compared only after success; on failure the parser leaves it as it was.
      EXPECT_EQ(c.type == kVideoFrameKey, p.frame_type == RTPPayload::kIFrame);
    }

    // Through the receiver as the first packet of a picture.
    RecordingData data;
    RTPReceiverVideo receiver(&data);
    WebRtcRTPHeader rh = Header(c.property);
    const int32_t result =
        receiver.ReceivePacket(&rh, exact.data(), static_cast<uint16_t>(exact.size()), kRtpVideoH264);
    // A short form of the receiver's own rule that is enough for this table: the rows longer than
    // four bytes that begin with 00 00 all have a start code at byte 0 or 1. A new row with 00 00
    // but no such start code would need the full rule.
    const bool first = c.property != 0 || (exact.size() > 4 && exact[0] == 0 && exact[1] == 0);
    if (!first) continue;  // not a first packet: typed from the previous one
    // Of the failing rows, the one with header byte 0 gets this far; the others do not count as
    // first packets and were skipped above.
    EXPECT_EQ(c.parsed ? 0 : -1, result);
    ASSERT_EQ(c.parsed ? 1u : 0u, data.packets.size());
    if (c.parsed) {
      EXPECT_EQ(c.type, data.packets[0].header.frameType);
      EXPECT_TRUE(data.packets[0].header.type.isFirstPacket);
      EXPECT_EQ(13, data.packets[0].header.type.codec);
    }
  }
  // Despite the variable's name the type is generic, which Parse refuses before looking at data or
  // header, so both can be null.
  RTPPayload vp8;
  vp8.type = kRtpVideoGeneric;
  EXPECT_FALSE(RTPPayloadParser::Parse(vp8, nullptr));
}

// VP8 and generic payloads reach the data callback typed: each row is one
// packet of a stream through one receiver per codec, in order.
TEST(RtpReceiverVideoTest, Vp8AndGenericPayloadsAreHandedOnTyped) {
  constexpr uint32_t kFirst = kFramePropertyValid | kFramePropertyFirstPacket;
  // In the row with a picture id, 90 80 85 01 is a four-byte descriptor: 0x90 announces an
  // extension byte, 0x80 in it announces a picture id, and the top bit of 0x85 makes that id two
  // bytes long. The codec data starts at 0x51, whose bit 0 is set, hence a delta frame. The row
  // holding just 0x90 stops before the announced extension byte and is refused.
  struct Row {
    const char* name;
    RtpVideoCodecTypes type;
    uint16_t seq;
    // For generic rows the number and timestamp together decide the first-packet flag: 10, 11 and
    // 12 are consecutive, 13 is left out, and 14 therefore does not open a picture despite its new
    // timestamp.
    uint32_t timestamp;
    uint32_t property;
    std::vector<uint8_t> payload;
    int32_t result;
    std::vector<uint8_t> delivered;  // what the callback gets
    FrameType frame_type;
    bool first;
  } rows[] = {
      {"VP8 key frame opens partition 0", kRtpVideoVp8, 1, 90, 0, {0x10, 0x50, 0x2A, 0x01}, 0, {0x50, 0x2A, 0x01},
       kVideoFrameKey, true},
      {"VP8 rest of the key frame", kRtpVideoVp8, 2, 90, 0, {0x00, 0x77, 0x66}, 0, {0x77, 0x66}, kVideoFrameKey, false},
      {"VP8 second partition", kRtpVideoVp8, 3, 90, 0, {0x11, 0x55}, 0, {0x55}, kVideoFrameKey, false},
      {"VP8 delta frame with a picture id", kRtpVideoVp8, 4, 180, 0, {0x90, 0x80, 0x85, 0x01, 0x51, 0x00}, 0,
       {0x51, 0x00}, kVideoFrameDelta, true},
      {"VP8 rest of the delta frame", kRtpVideoVp8, 5, 180, 0, {0x00, 0x50}, 0, {0x50}, kVideoFrameDelta, false},
      {"VP8 descriptor without data", kRtpVideoVp8, 6, 270, 0, {0x10}, -1, {}, kVideoFrameDelta, false},
      {"VP8 extension byte missing", kRtpVideoVp8, 7, 270, 0, {0x90}, -1, {}, kVideoFrameDelta, false},
      {"generic first packet", kRtpVideoGeneric, 10, 1000, 0, {1, 2, 3}, 0, {1, 2, 3}, kVideoFrameKey, true},
      {"generic same picture", kRtpVideoGeneric, 11, 1000, 0, {4}, 0, {4}, kVideoFrameKey, false},
      {"generic next picture", kRtpVideoGeneric, 12, 4000, 0, {5}, 0, {5}, kVideoFrameKey, true},
      {"generic after a lost packet", kRtpVideoGeneric, 14, 7000, 0, {6}, 0, {6}, kVideoFrameKey, false},
      {"generic typed by the frame property", kRtpVideoGeneric, 15, 10000, kFirst, {7}, 0, {7}, kVideoFrameDelta,
       true},
  };
  RecordingData vp8_data, generic_data;
  // One receiver per codec lasts through all rows, so the frame type and the previous generic
  // packet carry over from row to row.
  RTPReceiverVideo vp8(&vp8_data), generic(&generic_data);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const bool is_vp8 = r.type == kRtpVideoVp8;
    RecordingData& data = is_vp8 ? vp8_data : generic_data;
    const size_t before = data.packets.size();
    std::vector<uint8_t> exact(r.payload);
    WebRtcRTPHeader h = Header(r.property);
    h.header.sequenceNumber = r.seq;
    h.header.timestamp = r.timestamp;
    EXPECT_EQ(r.result, (is_vp8 ? vp8 : generic)
                            .ReceivePacket(&h, exact.data(), static_cast<uint16_t>(exact.size()), r.type));
    // For a refused packet it is enough that the count did not change; the delivered bytes, type
    // and flag of such a row are not compared.
    if (r.result != 0) {
      EXPECT_EQ(before, data.packets.size());
      continue;
    }
    ASSERT_EQ(before + 1, data.packets.size());
    const Delivered& d = data.packets.back();
    EXPECT_EQ(r.delivered, d.payload);
    EXPECT_EQ(r.frame_type, d.header.frameType);
    EXPECT_EQ(r.first, d.header.type.isFirstPacket);
    EXPECT_EQ(is_vp8 ? 8 : 0, d.header.type.codec);
  }

  // The parser alone: a VP8 key frame is typed I.
  const uint8_t key[] = {0x10, 0x50, 0x2A};
  RTPPayload p;
  p.type = kRtpVideoVp8;
  p.data = key;
  p.length = sizeof(key);
  // VP8 typing does not use the RTP header, so null is passed.
  ASSERT_TRUE(RTPPayloadParser::Parse(p, nullptr));
  EXPECT_EQ(RTPPayload::kIFrame, p.frame_type);
  EXPECT_EQ(1u, p.header_length);
}

TEST(RtpReceiverVideoTest, StartCodeAtTheEndIsNotReadPast) {
  // 00 00 01 as the last three bytes; the byte after it belongs to nobody.
  std::vector<uint8_t> buffer = {0x11, 0x22, 0x33, 0, 0, 1, 0x65};
  RTPPayload p;
  p.type = kRtpVideoH264;
  p.data = buffer.data();
  // The start code now ends at index 6, equal to the length, so the scan must stop there. The
  // buffer really holds 0x65 at that index, so a parser that read one byte too far would find an
  // IDR and return true.
  p.length = 6;
  EXPECT_FALSE(RTPPayloadParser::ParseH264(p, nullptr));
  // One byte more brings 0x65 (type 5, NRI 3) into the payload, and the same data is a key frame.
  p.length = 7;
  EXPECT_TRUE(RTPPayloadParser::ParseH264(p, nullptr));
  EXPECT_EQ(RTPPayload::kIFrame, p.frame_type);
}

TEST(RtpReceiverVideoTest, SizeFromTheFrameProperty) {
  struct Case {
    int width, height;
    uint16_t want_w, want_h;
  } cases[] = {{1920, 1080, 1920, 1080}, {1280, 720, 1280, 720}, {640, 480, 640, 480}, {352, 288, 352, 288}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    uint32_t value = 0;
    // The value comes from the sender's encoder, so this checks that encoder and receiver agree on
    // the bit layout. For 352 x 288 the receiver needs 22 units and terms such as 11 and 9: 9 * 22
    // * 16 / 11 = 288.
    ASSERT_TRUE(EncodeVideoFramePropertyExt(&value, c.width, c.height, true, true, 1));
    RecordingData data;
    RTPReceiverVideo receiver(&data);
    WebRtcRTPHeader h = Header(value);
    const uint8_t payload[] = {0, 0, 0, 1, 0x65, 0};
    ASSERT_EQ(0, receiver.ReceivePacket(&h, payload, sizeof(payload), kRtpVideoH264));
    EXPECT_EQ(c.want_w, data.packets[0].header.type.width);
    EXPECT_EQ(c.want_h, data.packets[0].header.type.height);
  }
  // 120 units, height term 9, width term 16.
  RecordingData data;
  RTPReceiverVideo receiver(&data);
  // Built by hand, so the bit positions are checked without the encoder: 120 * 16 = 1920 and 9 *
  // 120 * 16 / 16 = 1080.
  const uint32_t value = kFramePropertyValid | kFramePropertyFirstPacket | (9u << 16) | (16u << 8) | 120u;
  WebRtcRTPHeader h = Header(value);
  const uint8_t payload[] = {0, 0, 0, 1, 0x41, 0};
  ASSERT_EQ(0, receiver.ReceivePacket(&h, payload, sizeof(payload), kRtpVideoH264));
  EXPECT_EQ(1920, data.packets[0].header.type.width);
  EXPECT_EQ(1080, data.packets[0].header.type.height);
  // A width term of 0 gives 0 x 0 instead of dividing by zero.
  WebRtcRTPHeader zero = Header(kFramePropertyValid | kFramePropertyFirstPacket | (9u << 16) | 120u);
  // The packet is still delivered, as the second one of the same receiver; a missing size is not
  // an error.
  ASSERT_EQ(0, receiver.ReceivePacket(&zero, payload, sizeof(payload), kRtpVideoH264));
  EXPECT_EQ(0, data.packets[1].header.type.width);
  EXPECT_EQ(0, data.packets[1].header.type.height);
}

TEST(RtpReceiverVideoTest, LaterPacketsTakeTheirOwnReceiversLastType) {
  RecordingData a_data, b_data;
  RTPReceiverVideo a(&a_data), b(&b_data);
  const uint8_t key[] = {0, 0, 0, 1, 0x67, 0x42};
  const uint8_t delta[] = {0, 0, 0, 1, 0x41, 0x9A};
  // No start code and no property, so this payload is not a first packet and must inherit its
  // type.
  const uint8_t middle[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  WebRtcRTPHeader h = Header();
  ASSERT_EQ(0, a.ReceivePacket(&h, key, sizeof(key), kRtpVideoH264));
  // The header is renewed before each call because ReceivePacket writes its results into it.
  h = Header();
  ASSERT_EQ(0, b.ReceivePacket(&h, delta, sizeof(delta), kRtpVideoH264));
  h = Header();
  // Receiver b has typed a delta frame since a saw its key frame. If the remembered type were
  // shared between receivers, this packet would come out as delta.
  ASSERT_EQ(0, a.ReceivePacket(&h, middle, sizeof(middle), kRtpVideoH264));
  h = Header();
  ASSERT_EQ(0, b.ReceivePacket(&h, middle, sizeof(middle), kRtpVideoH264));
  EXPECT_EQ(kVideoFrameKey, a_data.packets[1].header.frameType);
  EXPECT_FALSE(a_data.packets[1].header.type.isFirstPacket);
  EXPECT_EQ(kVideoFrameDelta, b_data.packets[1].header.frameType);
}

TEST(RtpReceiverVideoTest, DetectFirstPacketAndCodecTable) {
  // The start code counts at byte 0 or 1 but not at byte 2, four bytes are too short even when
  // they begin with one, and a VP8 payload gives 0 without being examined.
  struct Case {
    std::vector<uint8_t> payload;
    RtpVideoCodecTypes type;
    int32_t result;
    bool first;
  } cases[] = {
      {{0, 0, 0, 1, 0x65}, kRtpVideoH264, 0, true},
      {{0, 0, 1, 0x65, 0x00}, kRtpVideoH264, 0, true},
      {{9, 0, 0, 1, 0x65, 0}, kRtpVideoH264, 0, true},
      {{9, 9, 0, 0, 1, 0x65}, kRtpVideoH264, 0, false},
      {{0, 0, 1, 0x65}, kRtpVideoH264, -1, false},
      {{0, 0, 0, 1, 0x65}, kRtpVideoVp8, 0, false},
  };
  for (const Case& c : cases) {
    // Reset for each case, since DetectFirstPacket does not write false.
    bool first = false;
    EXPECT_EQ(c.result, RTPReceiverVideo::DetectFirstPacket(c.payload.data(), static_cast<uint16_t>(c.payload.size()), c.type, first));
    EXPECT_EQ(c.first, first);
  }
  // These numbers reach the data callback in the header's codec field, so they are checked as
  // literals.
  EXPECT_EQ(0, VideoHeaderCodec(kRtpVideoGeneric));
  EXPECT_EQ(11, VideoHeaderCodec(kRtpVideoFec));
  EXPECT_EQ(8, VideoHeaderCodec(kRtpVideoVp8));
  EXPECT_EQ(13, VideoHeaderCodec(kRtpVideoH264));
}

// The sender as the client runs it (RED 96, ULPFEC 97, frame property id 4)
// feeding the stream receiver.
class StreamReceiverTest : public RtpRtcpModuleTest {
 protected:
  // The media type is 125. RED 96 and ULPFEC 97 must match what the sender is given below, or the
  // receiver could not unwrap its packets.
  StreamReceiverTest() : receiver_(&data_, 125, 96, 97) {
    EXPECT_EQ(0, module_->SetGenericFECStatus(true, 96, 97));
    FecProtectionParams p;
    p.fec_rate = 128;
    EXPECT_EQ(0, module_->SetFecParameters(&p, &p));
    // Must be the id under which the sender writes the property; otherwise no size or key flag
    // would be read.
    EXPECT_EQ(0, receiver_.SetVideoFramePropertyStatus(true, 4));
  }
  // Declared before receiver_, so it exists when its address is passed to the constructor and is
  // destroyed after the receiver.
  RecordingData data_;
  RtpStreamReceiver receiver_;
};

TEST_F(StreamReceiverTest, RedIsUnwrappedAndOneLostPacketComesBackFromFec) {
  const auto au = AccessUnit(5000);
  ASSERT_EQ(0, SendFrame(au, kVideoFrameKey));
  // Guards the fixed indexes used below and shows that the frame was split into several packets.
  ASSERT_GT(transport_.rtp.size(), 5u);
  size_t fec = 0;
  for (size_t i = 0; i < transport_.rtp.size(); ++i) {
    const auto& p = transport_.rtp[i];
    // Index 1 is dropped rather than 0, so the first delivered packet is still the one that opens
    // the picture.
    if (i == 1) continue;  // lost
    EXPECT_TRUE(receiver_.IncomingPacket(p.data(), p.size()));
  }
  // Counts RED packets whose block is FEC. The block header is taken to be at byte 20, which is
  // the 12-byte fixed header plus 8 more bytes; a different header size would need another index.
  for (const auto& p : transport_.rtp) fec += (p[1] & 0x7F) == 96 && p[20 + 0] == 97;
  EXPECT_GT(fec, 0u);
  const RtpStreamReceiverStats stats = receiver_.Stats();
  // Exactly one packet was withheld, so exactly one may be rebuilt.
  EXPECT_EQ(1u, stats.recovered);
  EXPECT_EQ(kOurSsrc, receiver_.RemoteSSRC());
  // Reassembled in sequence order, the payloads are the access unit.
  std::map<uint16_t, std::vector<uint8_t>> by_seq;
  // The rebuilt packet may be delivered after later ones, so the map sorts them again. It compares
  // plain 16-bit numbers, so this works only while the frame's numbers do not wrap past 65535.
  for (const Delivered& d : data_.packets) {
    // This holds for the rebuilt packet too, whose type and size must match those of its
    // neighbours.
    EXPECT_EQ(kVideoFrameKey, d.header.frameType);
    EXPECT_EQ(1920, d.header.type.width);
    by_seq[d.header.header.sequenceNumber] = d.payload;
  }
  std::vector<uint8_t> joined;
  for (const auto& e : by_seq) joined.insert(joined.end(), e.second.begin(), e.second.end());
  EXPECT_EQ(au, joined);
  EXPECT_TRUE(data_.packets.front().header.type.isFirstPacket);

  // A resend of what FEC already rebuilt is a duplicate.
  ASSERT_TRUE(receiver_.IncomingPacket(transport_.rtp[1].data(), transport_.rtp[1].size()));
  EXPECT_EQ(1u, receiver_.Stats().duplicates);
}

TEST_F(StreamReceiverTest, ExtensionIdChangesAndBadDatagrams) {
  ASSERT_EQ(0, SendFrame(AccessUnit(300), kVideoFrameDelta, 1280, 720));
  // Copied once, so the same bytes can be used after the id changes.
  const auto packet = transport_.rtp[0];
  // Registered at another id, the element is not read: no size.
  ASSERT_EQ(0, receiver_.SetVideoFramePropertyStatus(true, 5));
  ASSERT_EQ(0, receiver_.SetVideoFramePropertyStatus(true, 4));  // replaces 5
  // Id 4 is in force again at this point, so the element is found and the width of 1280 is read.
  EXPECT_TRUE(receiver_.IncomingPacket(packet.data(), packet.size()));
  ASSERT_EQ(1u, data_.packets.size());
  EXPECT_EQ(1280, data_.packets[0].header.type.width);
  // Id 15 is reserved in the one-byte form of RTP header extensions, and the receiver refuses it.
  EXPECT_EQ(-1, receiver_.SetVideoFramePropertyStatus(true, 15));

  // Exactly the 12 bytes of a fixed header: valid as RTP, but type 96 promises a RED block and
  // none follows.
  const uint8_t junk[] = {0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};  // RED without a block
  EXPECT_FALSE(receiver_.IncomingPacket(junk, sizeof(junk)));
  // Five bytes cannot hold the fixed header.
  EXPECT_FALSE(receiver_.IncomingPacket(junk, 5));
  EXPECT_FALSE(receiver_.IncomingPacket(nullptr, 0));
  // The three refusals are counted, and the good packet sent before them is not among them.
  EXPECT_EQ(3u, receiver_.Stats().invalid);
}

// RTP padding (the P bit, the count in the last byte) is not payload: padded
// media, bare or in RED, is delivered without it.
TEST_F(StreamReceiverTest, PaddedMediaIsDeliveredWithoutItsPadding) {
  // This packet is not passed on as it stands, so neither variant built from it below counts as a
  // duplicate.
  ASSERT_EQ(0, SendFrame(AccessUnit(300), kVideoFrameDelta, 1280, 720));
  const std::vector<uint8_t> red = transport_.rtp[0];
  ASSERT_EQ(96, red[1] & 0x7F);
  // The low four bits of byte 0 count the CSRC entries of 4 bytes each.
  size_t header = 12 + 4 * (red[0] & 0x0F);
  // Bit 0x10 marks a header extension: 4 bytes of its own header, then as many 32-bit words as its
  // bytes 2 and 3 say. With no CSRC and one word, the payload starts at 12 + 4 + 4 = 20.
  if (red[0] & 0x10) header += 4 + 4 * ((red[header + 2] << 8) | red[header + 3]);
  ASSERT_EQ(125, red[header]);  // primary block of the media type
  // The one-byte RED block header is skipped, which leaves the media that both variants must
  // deliver.
  const std::vector<uint8_t> payload(red.begin() + header + 1, red.end());

  std::vector<uint8_t> padded_red = red;
  padded_red[0] |= 0x20;
  // The last byte counts all padding bytes including itself, so 3 covers exactly these three.
  padded_red.insert(padded_red.end(), {0, 0, 3});
  std::vector<uint8_t> padded_media(red.begin(), red.begin() + header);
  padded_media[0] |= 0x20;
  // The marker bit is kept and the RED type is replaced by the media type, since this variant has
  // no RED block header.
  padded_media[1] = static_cast<uint8_t>((red[1] & 0x80) | 125);
  // Changing the low byte is enough for a different number; with the same one it would be a
  // duplicate of the RED variant and not be delivered.
  padded_media[3] = static_cast<uint8_t>(red[3] + 1);  // a packet of its own
  padded_media.insert(padded_media.end(), payload.begin(), payload.end());
  padded_media.insert(padded_media.end(), {0, 0, 0, 4});

  for (const auto* packet : {&padded_red, &padded_media}) {
    const size_t before = data_.packets.size();
    EXPECT_TRUE(receiver_.IncomingPacket(packet->data(), packet->size()));
    ASSERT_EQ(before + 1, data_.packets.size());
    // Equality covers both ends: no RED header left in front and no padding left behind.
    EXPECT_EQ(payload, data_.packets.back().payload);
  }
  EXPECT_EQ(0u, receiver_.Stats().invalid);
}

}  // namespace
}  // namespace webrtc
