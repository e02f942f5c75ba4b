#include "webrtc/modules/audio_coding/neteq/neteq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "testing/audio/audio_signal.h"
#include "webrtc/modules/audio_coding/codecs/cng/cng.h"
#include "webrtc/modules/audio_coding/codecs/dtmf/telephone_event.h"
#include "webrtc/modules/rtp_rtcp/wire/red.h"

namespace webrtc {
namespace {

// A decoder whose output shows where it came from: a decoded frame is
// `frame` samples (or one per two payload bytes when 0) of the payload's
// first byte x 100, concealment is -1, and FEC (when the payload's second
// byte is 1) is 7.
struct FakeDecoder {
  int frame = 0;
  int inits = 0;
  int plc_calls = 0;

  static int16_t Decode(void* state, const uint8_t* encoded, int16_t len, int16_t* decoded, int16_t* type) {
    auto* self = static_cast<FakeDecoder*>(state);
    const int n = self->frame > 0 ? self->frame : len / 2;
    for (int i = 0; i < n; ++i) decoded[i] = static_cast<int16_t>(encoded[0] * 100);
    *type = 1;
    return static_cast<int16_t>(n);
  }
  static int16_t Fec(void* state, const uint8_t* encoded, int16_t len, int16_t* decoded, int16_t* type) {
    auto* self = static_cast<FakeDecoder*>(state);
    if (len < 2 || encoded[1] != 1) return 0;
    for (int i = 0; i < self->frame; ++i) decoded[i] = 7;
    return static_cast<int16_t>(self->frame);
  }
  static int16_t Plc(void* state, int16_t* decoded, int16_t frames) {
    auto* self = static_cast<FakeDecoder*>(state);
    ++self->plc_calls;
    const int n = self->frame > 0 ? self->frame : 160;
    for (int i = 0; i < n; ++i) decoded[i] = -1;
    return static_cast<int16_t>(n);
  }
  static int16_t Init(void* state) {
    ++static_cast<FakeDecoder*>(state)->inits;
    return 0;
  }
  static int Duration(void* state, const uint8_t*, int) { return static_cast<FakeDecoder*>(state)->frame; }

  WebRtcNetEQ_CodecDef Def(WebRtcNetEQDecoder kind, int pt, int fs) {
    WebRtcNetEQ_CodecDef def;
    def.codec = kind;
    def.payloadType = static_cast<int16_t>(pt);
    def.codec_fs = static_cast<uint16_t>(fs);
    def.codec_state = this;
    def.funcDecode = Decode;
    def.funcDecodeRCU = Fec;
    def.funcDecodePLC = Plc;
    def.funcDecodeInit = Init;
    def.funcDurationEst = Duration;
    return def;
  }
};

// A registration of a kind the jitter buffer plays itself.
WebRtcNetEQ_CodecDef Played(WebRtcNetEQDecoder kind, int pt, int fs) {
  WebRtcNetEQ_CodecDef def;
  def.codec = kind;
  def.payloadType = static_cast<int16_t>(pt);
  def.codec_fs = static_cast<uint16_t>(fs);
  return def;
}

class NetEqTest : public ::testing::Test {
 protected:
  // Pulls `blocks` x 10 ms and returns everything played.
  std::vector<int16_t> Pull(int blocks, int idle_rate = 16000) {
    std::vector<int16_t> all;
    for (int b = 0; b < blocks; ++b) {
      int16_t out[960];
      int samples = 0, rate = 0;
      NetEqOutputType type;
      EXPECT_EQ(0, neteq_.GetAudio(idle_rate, out, 960, &samples, &rate, &type));
      all.insert(all.end(), out, out + samples);
      rate_ = rate;
      type_ = type;
    }
    return all;
  }
  int Insert(int pt, uint16_t seq, uint32_t ts, uint8_t marker, uint8_t fec = 0, int length = 4) {
    std::vector<uint8_t> payload(length, 0);
    if (length > 0) payload[0] = marker;
    if (length > 1) payload[1] = fec;
    return neteq_.InsertPacket(static_cast<uint8_t>(pt), seq, ts, payload.data(), length);
  }

  int InsertBytes(int pt, uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload) {
    return neteq_.InsertPacket(static_cast<uint8_t>(pt), seq, ts, payload.data(), static_cast<int>(payload.size()));
  }

  NetEq neteq_;
  FakeDecoder decoder_;
  int rate_ = 0;
  NetEqOutputType type_ = kOutputSilence;
};

TEST_F(NetEqTest, RegistrationSizesTheBufferAndInitialisesTheDecoder) {
  decoder_.frame = 320;
  ASSERT_EQ(0, neteq_.RegisterCodec(decoder_.Def(kDecoderAAC, 125, 16000)));
  EXPECT_EQ(1, decoder_.inits);
  EXPECT_EQ(10, neteq_.max_packets());
  EXPECT_EQ(2288, neteq_.max_buffer_bytes());
  // Unknown payload types, empty payloads and those above the largest are refused.
  EXPECT_EQ(-1, Insert(99, 0, 0, 1));
  EXPECT_EQ(-1, neteq_.InsertPacket(125, 0, 0, nullptr, 4));
  EXPECT_EQ(-1, Insert(125, 0, 0, 1, 0, 0));
  EXPECT_EQ(-1, Insert(125, 0, 0, 1, 0, 2049));
  EXPECT_EQ(0, Insert(125, 0, 0, 1, 0, 2048));
  FakeDecoder opus;
  opus.frame = 960;
  ASSERT_EQ(0, neteq_.RegisterCodec(opus.Def(kDecoderOpus, 120, 48000)));
  EXPECT_EQ(30, neteq_.max_packets());
  EXPECT_EQ(16020, neteq_.max_buffer_bytes());
  EXPECT_EQ(kNetEqUnsupportedSampleRate, neteq_.RegisterCodec(opus.Def(kDecoderOpus_48_mono, 123, 44100)));
  EXPECT_EQ(0, Insert(125, 0, 0, 1, 0, 2049));
}

TEST_F(NetEqTest, PlaysInTimestampOrderAtTheDecoderRate) {
  decoder_.frame = 320;  // 20 ms at 16 kHz
  ASSERT_EQ(0, neteq_.RegisterCodec(decoder_.Def(kDecoderOpus_16, 122, 16000)));
  EXPECT_EQ(std::vector<int16_t>(160, 0), Pull(1, 16000));  // nothing yet: silence
  ASSERT_EQ(0, Insert(122, 2, 640, 3));
  ASSERT_EQ(0, Insert(122, 0, 0, 1));
  ASSERT_EQ(0, Insert(122, 1, 320, 2));
  ASSERT_EQ(0, Insert(122, 1, 320, 2));  // duplicate
  std::vector<int16_t> out = Pull(6);
  EXPECT_EQ(16000, rate_);
  ASSERT_EQ(960u, out.size());
  for (int i = 0; i < 960; ++i) ASSERT_EQ((i / 320 + 1) * 100, out[i]) << i;
  EXPECT_EQ(3, neteq_.statistics().frames_decoded);
  EXPECT_EQ(0, neteq_.statistics().concealed_samples);
}

TEST_F(NetEqTest, SampleBasedPayloadsAreCutIntoTwentyMsFrames) {
  decoder_.frame = 0;  // one sample per two bytes, as L16
  ASSERT_EQ(0, neteq_.RegisterCodec(decoder_.Def(kDecoderPCM16Bwb, 108, 16000)));
  ASSERT_EQ(0, Insert(108, 0, 0, 4, 0, 1280));  // 40 ms
  ASSERT_EQ(2, neteq_.buffered_packets());
  std::vector<int16_t> out = Pull(4);
  EXPECT_EQ(2, neteq_.statistics().frames_decoded);
  EXPECT_EQ(400, out[0]);
  EXPECT_EQ(0, out[639]);  // the second frame starts with a zero byte
}

TEST_F(NetEqTest, LossIsConcealedAndInBandFecRebuildsASingleLostPacket) {
  decoder_.frame = 320;
  ASSERT_EQ(0, neteq_.RegisterCodec(decoder_.Def(kDecoderOpus_16, 122, 16000)));
  ASSERT_EQ(0, Insert(122, 0, 0, 1));
  // 320 lost; 640 carries no FEC: concealed.
  ASSERT_EQ(0, Insert(122, 2, 640, 3));
  std::vector<int16_t> out = Pull(6);
  EXPECT_EQ(100, out[0]);
  EXPECT_EQ(-1, out[320]);
  EXPECT_EQ(300, out[640]);
  EXPECT_EQ(1, decoder_.plc_calls);
  // 960 lost; 1280 carries FEC: rebuilt.
  ASSERT_EQ(0, Insert(122, 4, 1280, 5, 1));
  out = Pull(4);
  EXPECT_EQ(7, out[0]);
  EXPECT_EQ(500, out[320]);
  EXPECT_EQ(1, neteq_.statistics().frames_from_fec);
  EXPECT_EQ(1, decoder_.plc_calls);
}

TEST_F(NetEqTest, FortyEightKilohertzTimestampsScaleByTwoThirdsWithoutGaps) {
  decoder_.frame = 960;
  ASSERT_EQ(0, neteq_.RegisterCodec(decoder_.Def(kDecoderOpus_48_mono, 123, 48000)));
  std::vector<int16_t> out;
  for (int p = 0; p < 10; ++p) {
    ASSERT_EQ(0, Insert(123, static_cast<uint16_t>(p), 1000 + 960u * p, static_cast<uint8_t>(p + 1)));
    std::vector<int16_t> part = Pull(2, 48000);
    out.insert(out.end(), part.begin(), part.end());
  }
  EXPECT_EQ(48000, rate_);
  ASSERT_EQ(9600u, out.size());
  for (int i = 0; i < 9600; ++i) ASSERT_EQ((i / 960 + 1) * 100, out[i]) << i;
  EXPECT_EQ(0, neteq_.statistics().concealed_samples);
}

// Timestamps come from the far side: a frame whose timestamp lies exactly
// 2^31 from the next one due is late by -2^31 units either way round. It
// was taken as overlapping what had played, and decoding it skipped -2^31
// samples, reading before the decoder's output buffer. Far-late frames are
// dropped, far-ahead ones wait, and play goes on with the frame that is due.
TEST_F(NetEqTest, FramesHalfTheTimestampRangeAwayAreNeverPlayedFromOutsideTheirSamples) {
  struct Case {
    const char* name;
    uint32_t offset;  // from the next timestamp due
    int dropped;
  } cases[] = {
      {"exactly 2^31 away", 0x80000000u, 1},
      {"2^31 - 1 late", 0x80000001u, 1},
      {"2^31 - 1 ahead", 0x7FFFFFFFu, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetEq neteq;
    FakeDecoder decoder;
    decoder.frame = 320;
    ASSERT_EQ(0, neteq.RegisterCodec(decoder.Def(kDecoderOpus_16, 122, 16000)));
    const uint32_t start = 0xFFFFFE00u;  // across the wrap too
    std::vector<uint8_t> payload = {1, 0, 0, 0};
    ASSERT_EQ(0, neteq.InsertPacket(122, 0, start, payload.data(), 4));
    int16_t out[960];
    int samples = 0, rate = 0;
    NetEqOutputType type;
    for (int b = 0; b < 2; ++b) ASSERT_EQ(0, neteq.GetAudio(16000, out, 960, &samples, &rate, &type));
    // Next due: start + 320. The odd frame, then the one that is due.
    payload[0] = 9;
    ASSERT_EQ(0, neteq.InsertPacket(122, 1, start + 320 + c.offset, payload.data(), 4));
    payload[0] = 2;
    ASSERT_EQ(0, neteq.InsertPacket(122, 2, start + 320, payload.data(), 4));
    std::vector<int16_t> played;
    for (int b = 0; b < 2; ++b) {
      ASSERT_EQ(0, neteq.GetAudio(16000, out, 960, &samples, &rate, &type));
      played.insert(played.end(), out, out + samples);
    }
    EXPECT_EQ(c.dropped, neteq.statistics().late_frames_dropped);
    ASSERT_EQ(320u, played.size());
    for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(200, played[i]) << i;
  }
}

TEST_F(NetEqTest, FixedDelayHoldsPlayoutAndLongSilenceStopsIt) {
  decoder_.frame = 320;
  ASSERT_EQ(0, neteq_.RegisterCodec(decoder_.Def(kDecoderOpus_16, 122, 16000)));
  neteq_.SetFixedDelay(40);
  ASSERT_EQ(0, Insert(122, 0, 0, 1));
  ASSERT_EQ(0, Insert(122, 1, 320, 2));
  EXPECT_EQ(std::vector<int16_t>(160, 0), Pull(1));
  ASSERT_EQ(0, Insert(122, 2, 640, 3));
  std::vector<int16_t> out = Pull(6);
  EXPECT_EQ(100, out[0]);
  EXPECT_EQ(300, out[959]);
  // Nothing more arrives: 100 ms of concealment, then silence.
  out = Pull(20);
  EXPECT_EQ(5, decoder_.plc_calls);
  EXPECT_EQ(-1, out[1599]);
  EXPECT_EQ(0, out[1600]);
  EXPECT_EQ(0, out.back());
}

TEST_F(NetEqTest, AFullBufferIsFlushed) {
  decoder_.frame = 320;
  ASSERT_EQ(0, neteq_.RegisterCodec(decoder_.Def(kDecoderAAC, 125, 16000)));
  // Memory: 9 x (230 + 24) bytes fit in 2288, a tenth does not.
  for (int p = 0; p < 9; ++p) ASSERT_EQ(0, Insert(125, static_cast<uint16_t>(p), 320u * p, 1, 0, 230));
  EXPECT_EQ(9, neteq_.buffered_packets());
  ASSERT_EQ(0, Insert(125, 9, 2880, 1, 0, 230));
  EXPECT_EQ(1, neteq_.buffered_packets());
  EXPECT_EQ(1, neteq_.statistics().buffer_flushes);
  // Slots: ten small frames fit, an eleventh does not.
  for (int p = 10; p < 19; ++p) ASSERT_EQ(0, Insert(125, static_cast<uint16_t>(p), 320u * p, 1));
  EXPECT_EQ(10, neteq_.buffered_packets());
  ASSERT_EQ(0, Insert(125, 19, 320u * 19, 1));
  EXPECT_EQ(1, neteq_.buffered_packets());
  EXPECT_EQ(2, neteq_.statistics().buffer_flushes);
}

// A RED packet: the primary frame `marker` at `ts`, and the frame before it
// (320 units earlier) as redundancy when `with_redundancy`.
std::vector<uint8_t> RedPacket(int pt, uint8_t marker, bool with_redundancy) {
  const std::vector<uint8_t> primary = {marker, 0, 0, 0};
  const std::vector<uint8_t> previous = {static_cast<uint8_t>(marker - 1), 0, 0, 0};
  red::Block blocks[2];
  blocks[0] = {static_cast<uint8_t>(pt), 320, previous.data(), previous.size()};
  blocks[1] = {static_cast<uint8_t>(pt), 0, primary.data(), primary.size()};
  std::vector<uint8_t> out(64);
  out.resize(red::WriteBlocks(with_redundancy ? blocks : blocks + 1, with_redundancy ? 2 : 1, out.data(), out.size()));
  return out;
}

TEST_F(NetEqTest, RedHandsOnThePrimaryAndRedundancyStandsInForALostOne) {
  decoder_.frame = 320;
  ASSERT_EQ(0, neteq_.RegisterCodec(decoder_.Def(kDecoderOpus_16, 122, 16000)));
  ASSERT_EQ(0, neteq_.RegisterCodec(Played(kDecoderRED, 127, 8000)));
  neteq_.SetFixedDelay(20);  // one packet of margin
  std::vector<int16_t> out;
  for (uint8_t p = 1; p <= 6; ++p) {
    // The third packet is lost; the fourth carries it again.
    if (p != 3) {
      ASSERT_EQ(0, InsertBytes(127, p, 320u * (p - 1), RedPacket(122, p, p > 1))) << int{p};
    }
    const std::vector<int16_t> part = Pull(2);
    out.insert(out.end(), part.begin(), part.end());
  }
  ASSERT_EQ(6u * 320, out.size());
  EXPECT_EQ(std::vector<int16_t>(320, 0), std::vector<int16_t>(out.begin(), out.begin() + 320));
  for (int i = 320; i < 6 * 320; ++i) ASSERT_EQ((i / 320) * 100, out[i]) << i;
  EXPECT_EQ(1, neteq_.statistics().frames_from_red);
  EXPECT_EQ(0, decoder_.plc_calls);
  EXPECT_EQ(0, neteq_.statistics().concealed_samples);

  // Frame 6 is buffered. Redundancy of a buffered primary is dropped, and a
  // primary takes the place of redundancy that came first.
  ASSERT_EQ(0, InsertBytes(127, 8, 320u * 7, RedPacket(122, 8, true)));
  ASSERT_EQ(0, InsertBytes(127, 7, 320u * 6, RedPacket(122, 7, true)));
  EXPECT_EQ(3, neteq_.buffered_packets());
  out = Pull(6);
  EXPECT_EQ(600, out[0]);
  EXPECT_EQ(700, out[320]);
  EXPECT_EQ(800, out[640]);
  EXPECT_EQ(1, neteq_.statistics().frames_from_red);
  // Redundancy of what has played is not kept.
  ASSERT_EQ(0, InsertBytes(127, 9, 320u * 8, RedPacket(122, 9, true)));
  EXPECT_EQ(1, neteq_.buffered_packets());

  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  } bad[] = {
      {"cut block header", {0x80 | 122, 0x05, 0x00}},
      {"redundancy longer than the packet", {0x80 | 122, 0x05, 0x00, 0x09, 122, 1}},
      {"unregistered primary", RedPacket(99, 9, false)},
      {"RED inside RED", RedPacket(127, 9, false)},
      {"empty primary", {122}},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, InsertBytes(127, 9, 320u * 8, c.payload));
  }
}

TEST_F(NetEqTest, ComfortNoisePlaysAtTheSidLevelUntilTheNextPayload) {
  decoder_.frame = 320;
  ASSERT_EQ(0, neteq_.RegisterCodec(decoder_.Def(kDecoderOpus_16, 122, 16000)));
  ASSERT_EQ(0, neteq_.RegisterCodec(Played(kDecoderCNG, 98, 16000)));
  ASSERT_EQ(0, Insert(122, 0, 0, 1));
  ASSERT_EQ(0, InsertBytes(98, 1, 320, {40, 150, 127, 127, 127}));  // -40 dBov, low-pass
  std::vector<int16_t> out = Pull(2);
  EXPECT_EQ(100, out[319]);
  // Half a second without a packet: noise, not concealment, and no stop.
  out = Pull(50);
  EXPECT_EQ(kOutputCNG, type_);
  EXPECT_NEAR(40, LevelDbov(out.data(), static_cast<int>(out.size())), 1);
  EXPECT_LT(testing_audio::LongestQuietRun(out, 0, static_cast<int>(out.size())), 20);
  EXPECT_EQ(0, decoder_.plc_calls);
  EXPECT_EQ(0, neteq_.statistics().concealed_samples);
  // Speech resumes exactly at its timestamp (mid-block here).
  ASSERT_EQ(0, Insert(122, 2, 320 + 8000 + 80, 2));
  out = Pull(2);
  EXPECT_NE(200, out[79]);
  EXPECT_EQ(200, out[80]);
  EXPECT_EQ(200, out[319]);
  EXPECT_EQ(kOutputNormal, type_);
  // Once speech has played, a gap is concealment again.
  out = Pull(20);
  EXPECT_GT(decoder_.plc_calls, 0);
}

TEST(NetEqSubUnitTest, SubUnitRemaindersAtFortyEightKilohertz) {
  // At 48 kHz two timestamp units are three samples. A 959-sample frame
  // leaves one sample short of a 10 ms block after the first; what follows
  // it plays that one sample and then its own 1440, and speech resumes where
  // its timestamp says, whether it is already buffered or comes later.
  TelephoneEvent digit = {5, true, 10, 1440};
  std::vector<uint8_t> event(4);
  ASSERT_EQ(4, WriteTelephoneEvents(&digit, 1, event.data(), 4));
  struct Case {
    const char* name;
    WebRtcNetEQDecoder kind;
    int pt, fs;
    std::vector<uint8_t> payload;
    bool speech_buffered;
  } cases[] = {
      // Quiet noise: no sample of it reaches 200.
      {"comfort noise", kDecoderCNG, 100, 48000, {80}, false},
      {"comfort noise, speech buffered", kDecoderCNG, 100, 48000, {80}, true},
      {"telephone event", kDecoderAVT, 106, 8000, event, false},
      {"telephone event, speech buffered", kDecoderAVT, 106, 8000, event, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetEq neteq;
    FakeDecoder decoder;
    decoder.frame = 959;
    ASSERT_EQ(0, neteq.RegisterCodec(decoder.Def(kDecoderOpus_48_mono, 123, 48000)));
    ASSERT_EQ(0, neteq.RegisterCodec(Played(c.kind, c.pt, c.fs)));
    auto insert = [&](int pt, uint32_t ts, const std::vector<uint8_t>& payload) {
      return neteq.InsertPacket(static_cast<uint8_t>(pt), 0, ts, payload.data(), static_cast<int>(payload.size()));
    };
    std::vector<int16_t> out;
    auto pull = [&](int blocks) {
      for (int b = 0; b < blocks; ++b) {
        int16_t block[480];
        int samples = 0, rate = 0;
        NetEqOutputType type;
        ASSERT_EQ(0, neteq.GetAudio(48000, block, 480, &samples, &rate, &type));
        out.insert(out.end(), block, block + samples);
      }
    };
    ASSERT_EQ(0, insert(123, 0, {1, 0, 0, 0}));
    ASSERT_EQ(0, insert(c.pt, 959, c.payload));
    if (c.speech_buffered) {
      ASSERT_EQ(0, insert(123, 959 + 1440, {2, 0, 0, 0}));
    }
    pull(2);
    if (!c.speech_buffered) {
      ASSERT_EQ(0, insert(123, 959 + 1440, {2, 0, 0, 0}));
    }
    pull(4);
    EXPECT_EQ(100, out[958]);
    const auto first = std::find(out.begin() + 959, out.end(), 200);
    ASSERT_NE(out.end(), first);
    EXPECT_NEAR(959 + 1 + 1440, first - out.begin(), 1);
    EXPECT_EQ(0, decoder.plc_calls);
    if (c.kind == kDecoderAVT) {
      const double tone = 16085 * std::pow(10.0, -0.5);
      EXPECT_NEAR(tone, testing_audio::ToneAmplitude(out, 960, 1440, 48000, 770), tone * 0.1);
    }
  }
}

TEST_F(NetEqTest, TelephoneEventsPlayTheirToneInPlaceOfTheAudio) {
  decoder_.frame = 160;  // 20 ms at 8 kHz
  ASSERT_EQ(0, neteq_.RegisterCodec(decoder_.Def(kDecoderPCMu, 0, 8000)));
  ASSERT_EQ(0, neteq_.RegisterCodec(Played(kDecoderAVT, 106, 8000)));
  // Audio every 20 ms from 0; digit 5 from 800 (100 ms) for 960 units, told
  // in updates every 40 ms and ended three times.
  auto event = [](uint16_t duration, bool end) {
    TelephoneEvent e = {5, end, 10, duration};
    std::vector<uint8_t> bytes(4);
    EXPECT_EQ(4, WriteTelephoneEvents(&e, 1, bytes.data(), 4));
    return bytes;
  };
  std::vector<int16_t> out;
  for (int p = 0; p < 20; ++p) {
    const uint32_t ts = 160u * p;
    ASSERT_EQ(0, Insert(0, static_cast<uint16_t>(p), ts, static_cast<uint8_t>(p + 1)));
    if (ts >= 800 && ts < 800 + 960 + 320 && (ts - 800) % 320 == 0) {
      const uint16_t duration = static_cast<uint16_t>(std::min<uint32_t>(ts - 800 + 320, 960));
      ASSERT_EQ(0, InsertBytes(106, 0, 800, event(duration, duration == 960)));
    }
    const std::vector<int16_t> part = Pull(2, 8000);
    out.insert(out.end(), part.begin(), part.end());
  }
  ASSERT_EQ(3200u, out.size());
  const double tone = 16085 * std::pow(10.0, -0.5);
  EXPECT_EQ(100, out[0]);
  EXPECT_EQ(500, out[799]);
  // 770 + 1336 Hz over [800, 1760), audio again after.
  EXPECT_NEAR(tone, testing_audio::ToneAmplitude(out, 800, 960, 8000, 770), tone * 0.1);
  EXPECT_NEAR(tone, testing_audio::ToneAmplitude(out, 800, 960, 8000, 1336), tone * 0.1);
  EXPECT_LT(testing_audio::ToneAmplitude(out, 800, 960, 8000, 697), tone * 0.1);
  EXPECT_EQ(1200, out[1760]);
  EXPECT_EQ(2000, out[3199]);
  EXPECT_LT(testing_audio::ToneAmplitude(out, 1760, 960, 8000, 770), tone * 0.01);
  EXPECT_EQ(0, decoder_.plc_calls);

  // An event whose end never comes plays 70 ms past its last update.
  NetEq events_only;
  ASSERT_EQ(0, events_only.RegisterCodec(Played(kDecoderAVT, 106, 8000)));
  const std::vector<uint8_t> start = event(160, false);
  ASSERT_EQ(0, events_only.InsertPacket(106, 0, 5000, start.data(), 4));
  std::vector<int16_t> alone;
  for (int b = 0; b < 20; ++b) {
    int16_t block[80];
    int samples = 0, rate = 0;
    NetEqOutputType type;
    ASSERT_EQ(0, events_only.GetAudio(8000, block, 80, &samples, &rate, &type));
    alone.insert(alone.end(), block, block + samples);
  }
  EXPECT_NEAR(tone, testing_audio::ToneAmplitude(alone, 0, 720, 8000, 1336), tone * 0.1);
  EXPECT_EQ(160 + 560, 1600 - testing_audio::LongestQuietRun(alone, 0, 1600));

  // Malformed payloads are refused; events that are not tones play nothing.
  EXPECT_EQ(-1, InsertBytes(106, 0, 4000, {5, 10, 0}));
  EXPECT_EQ(0, InsertBytes(106, 0, 4000, {16, 0x8A, 0, 160}));
}

}  // namespace
}  // namespace webrtc
