/*
 * Exercises the codec database through its free functions: packet-buffer sizing, frame splitting,
 * timestamp scaling, and registration with its lookups and removal. The sizing and splitting rules
 * need no database and run from tables of inputs and expected results. The other tests first fill
 * a local database, and their later checks build on the entries already made. No audio is decoded.
 */
#include "webrtc/modules/audio_coding/neteq/codec_db.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtc {
namespace {

// Fills the decoder pointer of the definitions below; the tests look at registrations only.
int16_t NoDecode(void*, const uint8_t*, int16_t, int16_t*, int16_t*) { return 0; }

WebRtcNetEQ_CodecDef Def(WebRtcNetEQDecoder kind, int pt, int fs) {
  WebRtcNetEQ_CodecDef def;
  def.codec = kind;
  def.payloadType = static_cast<int16_t>(pt);
  // 48000 fits in the unsigned 16-bit codec_fs, though it would not in a signed field.
  def.codec_fs = static_cast<uint16_t>(fs);
  def.funcDecode = NoDecode;
  return def;
}

// Each byte count is the largest payload plus 24 bytes per slot: AAC alone gives 2048 + 10 x 24 =
// 2288, Opus with AAC 15300 + 30 x 24 = 16020. In the last row the kinds out of range set the
// error code but do not stop the count, as AAC between them still yields its 10 slots.
TEST(NetEqCodecDbTest, PacketBufferSizing) {
  struct Case {
    std::vector<WebRtcNetEQDecoder> kinds;
    int slots, bytes, result;
  } cases[] = {
      {{kDecoderAAC}, 10, 2288, 0},
      {{kDecoderOpus, kDecoderAAC}, 30, 16020, 0},
      {{kDecoderOpus_8}, 30, 2400, 0},
      {{kDecoderOpus_16, kDecoderOpus_48_mono}, 30, 16020, 0},
      {{kDecoderPCM16Bswb48kHz}, 15, 20520, 0},
      {{kDecoderRED, kDecoderCNG}, 0, 0, 0},
      {{kDecoderReservedStart, kDecoderAAC, kDecoderReservedEnd}, 10, 2288, kNetEqUnknownKind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Starting at -1 proves that all three results are written, even in the row of zeros and the
    // row that fails.
    int bytes = -1, slots = -1, overhead = -1;
    EXPECT_EQ(c.result, WebRtcNetEQ_GetDefaultCodecSettings(c.kinds.data(), static_cast<int>(c.kinds.size()), &bytes,
                                                            &slots, &overhead));
    EXPECT_EQ(c.slots, slots);
    EXPECT_EQ(c.bytes, bytes);
    EXPECT_EQ(24, overhead);
  }
}

// Negative sizes encode the rate: PCMu at 8 kHz gives -(10 + 2) = -12. iLBC is told apart by
// divisibility: 114 is 3 x 38 and 100 is 2 x 50, while 39 fits neither. 494 is 13 x 38 and still
// fails, one frame more than the 456 that passes.
TEST(NetEqCodecDbTest, SplitRules) {
  struct Case {
    WebRtcNetEQDecoder kind;
    int size;
    int result, bytes, time;
  } cases[] = {
      {kDecoderPCMu, 160, 0, -12, 1},        {kDecoderPCM16Bwb, 640, 0, -14, 2},
      {kDecoderPCM16Bswb48kHz, 960, 0, -22, 2}, {kDecoderG722, 160, 0, -14, 0},
      {kDecoderILBC, 114, 0, 38, 160},       {kDecoderILBC, 100, 0, 50, 240},
      {kDecoderILBC, 456, 0, 38, 160},       {kDecoderILBC, 494, kNetEqIlbcSplitError, -1, 0},
      {kDecoderILBC, 39, kNetEqIlbcSplitError, -1, 0},
      {kDecoderG729, 20, 0, 10, 80},         {kDecoderGSMFR, 33, 0, 33, 160},
      {kDecoderOpus, 200, 0, -1, 0},         {kDecoderOpus_8, 200, 0, -1, 0},
      {kDecoderOpus_16, 200, 0, -1, 0},      {kDecoderOpus_48_mono, 200, 0, -1, 0},
      {kDecoderAAC, 200, 0, -1, 0},          {kDecoderRED, 10, kNetEqUnknownKind, -1, 0},
      {kDecoderAVT, 4, kNetEqUnknownKind, -1, 0}, {kDecoderCNG, 4, kNetEqUnknownKind, -1, 0},
      {kDecoderReservedEnd, 4, kNetEqUnknownKind, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.size);
    SplitInfo info;
    // No row expects 99, so a row expecting -1 proves that the call wrote the field.
    info.deltaBytes = 99;
    EXPECT_EQ(c.result, WebRtcNetEQ_DbGetSplitInfo(&info, c.kind, c.size));
    EXPECT_EQ(c.bytes, info.deltaBytes);
    if (c.result == 0) {
      EXPECT_EQ(c.time, info.deltaTime);
    }
  }
}

// Except for payload type 13, the scaling before each call differs from the one expected after it,
// so a call that changes nothing fails the row.
TEST(NetEqCodecDbTest, TimestampScalingByKind) {
  CodecDbInst_t db;
  struct Reg {
    WebRtcNetEQDecoder kind;
    int pt, fs;
  } regs[] = {{kDecoderOpus, 120, 48000},     {kDecoderOpus_8, 121, 8000}, {kDecoderOpus_16, 122, 16000},
              {kDecoderOpus_48_mono, 123, 48000}, {kDecoderAAC, 125, 16000}, {kDecoderG722, 9, 16000},
              {kDecoderPCMu, 0, 8000},        {kDecoderAVT, 106, 48000}};
  for (const Reg& r : regs) ASSERT_EQ(0, WebRtcNetEQ_DbAdd(&db, Def(r.kind, r.pt, r.fs)));
  ASSERT_EQ(0, WebRtcNetEQ_DbAdd(&db, Def(kDecoderCNG, 13, 8000)));
  ASSERT_EQ(0, WebRtcNetEQ_DbAdd(&db, Def(kDecoderCNG, 100, 48000)));
  struct Case {
    int pt;
    TimestampScaling before, after;
  } cases[] = {
      {120, kTSnoScaling, kTSscalingTwoThird}, {123, kTSnoScaling, kTSscalingTwoThird},
      {121, kTSscalingTwoThird, kTSnoScaling}, {122, kTSscalingTwoThird, kTSnoScaling},
      {125, kTSscalingTwoThird, kTSnoScaling}, {9, kTSnoScaling, kTSscalingTwo},
      {0, kTSscalingTwo, kTSnoScaling},        {106, kTSnoScaling, kTSscalingTwoThird},
      {100, kTSnoScaling, kTSscalingTwoThird}, {13, kTSscalingTwo, kTSscalingTwo},  // 8 kHz: left as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pt);
    TimestampScaling s = c.before;
    EXPECT_EQ(0, WebRtcNetEQ_GetTimestampScaling(&db, c.pt, &s));
    EXPECT_EQ(c.after, s);
  }
  TimestampScaling s = kTSnoScaling;
  EXPECT_EQ(kNetEqPayloadTypeUnknown, WebRtcNetEQ_GetTimestampScaling(&db, 77, &s));
}

// One database carries through the whole test, so the order of the steps matters. The refused
// definitions must leave no entry behind, which the count of 3 after three good registrations
// confirms.
TEST(NetEqCodecDbTest, RegistrationChecksAndLookups) {
  CodecDbInst_t db;
  EXPECT_EQ(kNetEqKindOutOfRange, WebRtcNetEQ_DbAdd(&db, Def(kDecoderReservedStart, 1, 8000)));
  EXPECT_EQ(kNetEqKindOutOfRange, WebRtcNetEQ_DbAdd(&db, Def(kDecoderReservedEnd, 1, 8000)));
  EXPECT_EQ(kNetEqUnsupportedSampleRate, WebRtcNetEQ_DbAdd(&db, Def(kDecoderOpus_16, 122, 44100)));
  EXPECT_EQ(kNetEqUnsupportedSampleRate, WebRtcNetEQ_DbAdd(&db, Def(kDecoderCNG, 13, 44100)));
  ASSERT_EQ(0, WebRtcNetEQ_DbAdd(&db, Def(kDecoderOpus_16, 122, 16000)));
  // The same payload type again counts as in use, even for the same kind.
  EXPECT_EQ(kNetEqPayloadTypeInUse, WebRtcNetEQ_DbAdd(&db, Def(kDecoderOpus_16, 122, 16000)));
  EXPECT_EQ(kNetEqPayloadTypeInUse, WebRtcNetEQ_DbAdd(&db, Def(kDecoderAAC, 122, 16000)));
  ASSERT_EQ(0, WebRtcNetEQ_DbAdd(&db, Def(kDecoderAAC, 125, 16000)));
  ASSERT_EQ(0, WebRtcNetEQ_DbAdd(&db, Def(kDecoderPCMu, 0, 8000)));
  EXPECT_EQ(3, db.nbrRegCodecs);
  // Another payload type replaces the kind's registration.
  ASSERT_EQ(0, WebRtcNetEQ_DbAdd(&db, Def(kDecoderOpus_16, 111, 16000)));
  EXPECT_EQ(3, db.nbrRegCodecs);
  // The old payload type must stop resolving once the kind has moved to 111.
  EXPECT_EQ(kNetEqPayloadTypeUnknown, WebRtcNetEQ_DbGetCodec(&db, 122));
  EXPECT_EQ(kDecoderOpus_16, WebRtcNetEQ_DbGetCodec(&db, 111));
  EXPECT_EQ(111, WebRtcNetEQ_DbGetPayload(&db, kDecoderOpus_16));
  EXPECT_EQ(16000, WebRtcNetEQ_DbGetSampleRate(&db, 125));
  EXPECT_EQ(0, WebRtcNetEQ_DbGetSampleRate(&db, 122));
  EXPECT_EQ(kNetEqPayloadNotRegistered, WebRtcNetEQ_DbGetPayload(&db, kDecoderOpus));

  // Removal closes the gap in the slots.
  EXPECT_EQ(0, WebRtcNetEQ_DbRemove(&db, kDecoderAAC));
  EXPECT_EQ(2, db.nbrRegCodecs);
  WebRtcNetEQ_CodecDef def;
  ASSERT_EQ(0, WebRtcNetEQ_DbGetPtrs(&db, kDecoderOpus_16, &def));
  EXPECT_EQ(111, def.payloadType);
  ASSERT_EQ(0, WebRtcNetEQ_DbGetPtrs(&db, kDecoderPCMu, &def));
  EXPECT_EQ(0, def.payloadType);
  EXPECT_EQ(kNetEqCodecNotRegistered, WebRtcNetEQ_DbGetPtrs(&db, kDecoderAAC, &def));
  EXPECT_EQ(kNetEqRemoveNotRegistered, WebRtcNetEQ_DbRemove(&db, kDecoderAAC));
  EXPECT_EQ(kNetEqKindOutOfRange, WebRtcNetEQ_DbRemove(&db, kDecoderReservedEnd));
}

// Comfort noise is one kind with a payload type for each rate. The count must stay at 1 while each
// type resolves to its own rate and is closed to other kinds.
TEST(NetEqCodecDbTest, ComfortNoiseTakesOneSlotForEveryRate) {
  CodecDbInst_t db;
  const struct {
    int pt, fs;
  } rates[] = {{13, 8000}, {98, 16000}, {99, 32000}, {100, 48000}};
  for (const auto& r : rates) ASSERT_EQ(0, WebRtcNetEQ_DbAdd(&db, Def(kDecoderCNG, r.pt, r.fs)));
  EXPECT_EQ(1, db.nbrRegCodecs);
  for (const auto& r : rates) {
    SCOPED_TRACE(r.pt);
    EXPECT_EQ(kDecoderCNG, WebRtcNetEQ_DbGetCodec(&db, r.pt));
    EXPECT_EQ(r.fs, WebRtcNetEQ_DbGetSampleRate(&db, r.pt));
    EXPECT_EQ(kNetEqPayloadTypeInUse, WebRtcNetEQ_DbAdd(&db, Def(kDecoderOpus_16, r.pt, 16000)));
  }
  // Removing the kind must release its payload types too; 98 is checked for the four.
  EXPECT_EQ(0, WebRtcNetEQ_DbRemove(&db, kDecoderCNG));
  EXPECT_EQ(kNetEqPayloadTypeUnknown, WebRtcNetEQ_DbGetCodec(&db, 98));
}

}  // namespace
}  // namespace webrtc
