#include "webrtc/modules/audio_coding/neteq/neteq.h"

#include <gtest/gtest.h>

#include <vector>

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
    }
    return all;
  }
  int Insert(int pt, uint16_t seq, uint32_t ts, uint8_t marker, uint8_t fec = 0, int length = 4) {
    std::vector<uint8_t> payload(length, 0);
    if (length > 0) payload[0] = marker;
    if (length > 1) payload[1] = fec;
    return neteq_.InsertPacket(static_cast<uint8_t>(pt), seq, ts, payload.data(), length);
  }

  NetEq neteq_;
  FakeDecoder decoder_;
  int rate_ = 0;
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

}  // namespace
}  // namespace webrtc
