/*
 * Runs the WebRtcOpus_* calls against real encoders and decoders and checks returned lengths,
 * speech types and output energy, asking libopus's packet inspectors for a second opinion where a
 * packet's contents matter. The tests share a fixture that owns one encoder, one decoder and the
 * buffers between them, so a typical test creates the pair, encodes a generated tone into the
 * packet buffer and decodes that same buffer. Codec state carries over from call to call, which
 * makes the order of calls part of what is tested. Tests that need several rates or a fresh state
 * make their own instances and free them.
 */
#include "webrtc/modules/audio_coding/codecs/opus/opus_interface.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <vector>

namespace {

// `samples` per channel of a sine on the left channel (every channel when
// right_hz is 0 and channels is 1); the right channel gets `right_hz`.
std::vector<int16_t> Tone(int rate, int channels, int samples, int start, double left_hz, double right_hz = 0) {
  // The result is interleaved, so its size is samples times channels. Passing the running sample
  // position as `start`, such as f * 960 for frame f, keeps the phase continuous from one frame to
  // the next.
  std::vector<int16_t> out(samples * channels);
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(start + i) / rate;
    out[i * channels] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * left_hz * t));
    // A `right_hz` of 0 makes the sine 0 at every sample, which leaves the right channel silent.
    if (channels == 2) out[i * 2 + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * right_hz * t));
  }
  return out;
}

// Mean square per sample rather than a sum, so blocks of different length compare directly. A sine
// of amplitude 8000 gives about 8000 * 8000 / 2 = 32 million. An empty block gives 0 instead of
// dividing by zero.
double Energy(const int16_t* s, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += static_cast<double>(s[i]) * s[i];
  return n > 0 ? e / n : 0;
}

// Owns at most one encoder and one decoder. Both pointers start null, so TearDown also works for
// tests that never call Create or that stop early on a failed assertion.
class OpusTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (enc_) WebRtcOpus_EncoderFree(enc_);
    if (dec_) WebRtcOpus_DecoderFree(dec_);
  }
  void Create(int channels, int rate) {
    ASSERT_EQ(0, WebRtcOpus_EncoderCreate(&enc_, channels, rate));
    ASSERT_EQ(0, WebRtcOpus_DecoderCreate(&dec_, channels, rate));
  }
  OpusEncInst* enc_ = nullptr;
  OpusDecInst* dec_ = nullptr;
  uint8_t packet_[7680];
  // Room for the longest frame on two channels.
  int16_t decoded_[kWebRtcOpusMaxFrameSamples * 2];
  // Starts at a value that no test expects, so a first decode that fails to set the speech type is
  // noticed.
  int16_t type_ = -1;
};

TEST_F(OpusTest, NullInstancesAndBadRatesFail) {
  EXPECT_EQ(-1, WebRtcOpus_EncoderFree(nullptr));
  EXPECT_EQ(-1, WebRtcOpus_SetBitRate(nullptr, 32000));
  EXPECT_EQ(-1, WebRtcOpus_DecoderInit(nullptr));
  EXPECT_EQ(-1, WebRtcOpus_DecoderChannels(nullptr));
  EXPECT_EQ(-1, WebRtcOpus_Decode(nullptr, packet_, 3, decoded_, &type_));
  // A refused creation must leave the caller's pointer null, so there is nothing to free
  // afterwards.
  OpusEncInst* enc = nullptr;
  EXPECT_EQ(-1, WebRtcOpus_EncoderCreate(&enc, 1, 44100));
  EXPECT_EQ(nullptr, enc);
  OpusDecInst* dec = nullptr;
  // The rate is one that other tests create successfully, so the refusal comes from the channel
  // count of 3.
  EXPECT_EQ(-1, WebRtcOpus_DecoderCreate(&dec, 3, 16000));
  EXPECT_EQ(nullptr, dec);
}

// libopus encodes up to 120 ms in one packet; 80 ms (3840 samples at
// 48 kHz) were refused before libopus saw them.
TEST_F(OpusTest, PacketsUpTo120MsEncodeAndThirtyMsIsOnePacket) {
  Create(1, 48000);
  // 120 ms at 48 kHz is 48000 * 0.12 = 5760 samples; the buffer holds one more to probe just past
  // the limit.
  std::vector<int16_t> audio = Tone(48000, 1, 5761, 0, 440);
  EXPECT_EQ(-1, WebRtcOpus_Encode(enc_, audio.data(), 5761, sizeof(packet_), packet_));
  // One sample over 60 ms lies inside the accepted range but matches no Opus packet duration.
  EXPECT_EQ(-1, WebRtcOpus_Encode(enc_, audio.data(), 2881, sizeof(packet_), packet_));
  for (int samples : {2880, 3840, 4800, 5760}) {  // 60, 80, 100, 120 ms
    SCOPED_TRACE(samples);
    const int len = WebRtcOpus_Encode(enc_, audio.data(), static_cast<int16_t>(samples), sizeof(packet_), packet_);
    // A length of 1 would be a DTX packet, so real audio has to be longer.
    ASSERT_GT(len, 1);
    // The duration is read from the packet itself, which shows that all the samples went into this
    // one packet.
    EXPECT_EQ(samples, opus_packet_get_nb_samples(packet_, len, 48000));
  }
  // Sizes libopus itself refuses stay refused.
  EXPECT_EQ(-1, WebRtcOpus_Encode(enc_, audio.data(), 1000, sizeof(packet_), packet_));

  struct Case {
    int rate;
    int samples;  // 30 ms
  } cases[] = {{8000, 240}, {16000, 480}, {48000, 1440}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // Each rate needs its own pair, so these are locals freed at the end of the pass and not the
    // fixture's instances.
    OpusEncInst* enc = nullptr;
    OpusDecInst* dec = nullptr;
    ASSERT_EQ(0, WebRtcOpus_EncoderCreate(&enc, 1, c.rate));
    ASSERT_EQ(0, WebRtcOpus_DecoderCreate(&dec, 1, c.rate));
    std::vector<int16_t> block = Tone(c.rate, 1, c.samples, 0, 440);
    const int len = WebRtcOpus_Encode(enc, block.data(), c.samples, sizeof(packet_), packet_);
    ASSERT_GT(len, 1);
    // Opus has no 30 ms frame, and the frames of one packet share a duration, so the block travels
    // as three frames of 10 ms.
    EXPECT_EQ(3, opus_packet_get_nb_frames(packet_, len));
    EXPECT_EQ(c.samples, opus_packet_get_nb_samples(packet_, len, c.rate));
    EXPECT_EQ(c.samples, WebRtcOpus_Decode(dec, packet_, len, decoded_, &type_));
    EXPECT_EQ(0, type_);
    WebRtcOpus_EncoderFree(enc);
    WebRtcOpus_DecoderFree(dec);
  }
}

// Follows the encoder through a full cycle: silence until the 1-byte packet, then 0 for further
// silence, then speech, then silence again. The encoder must remember that it has already sent the
// 1-byte packet, and speech must clear that memory.
TEST_F(OpusTest, DtxSendsOneBytePacketOnceThenNothingUntilSpeech) {
  Create(1, 16000);
  ASSERT_EQ(0, WebRtcOpus_EnableDtx(enc_));
  std::vector<int16_t> silence(320, 0);
  int first_dtx = -1;
  // 320 samples at 16 kHz are 20 ms, so 100 passes cover the 2 s named in the failure message.
  for (int i = 0; i < 100 && first_dtx < 0; ++i) {
    const int len = WebRtcOpus_Encode(enc_, silence.data(), 320, sizeof(packet_), packet_);
    // A 0 here would mean that transmission stopped before the 1-byte packet announced it.
    ASSERT_GE(len, 1);
    if (len == 1) first_dtx = i;
  }
  ASSERT_GE(first_dtx, 0) << "no DTX packet after 2 s of silence";
  // The 1-byte packet has gone out, so continued silence yields 0, meaning there is nothing to
  // send.
  EXPECT_EQ(0, WebRtcOpus_Encode(enc_, silence.data(), 320, sizeof(packet_), packet_));
  EXPECT_EQ(0, WebRtcOpus_Encode(enc_, silence.data(), 320, sizeof(packet_), packet_));
  int len = 0;
  // The encoder gets up to five frames to leave DTX; the loop ends at the first packet longer than
  // one byte.
  for (int i = 0; i < 5 && len <= 1; ++i) {
    std::vector<int16_t> tone = Tone(16000, 1, 320, i * 320, 440);
    len = WebRtcOpus_Encode(enc_, tone.data(), 320, sizeof(packet_), packet_);
  }
  EXPECT_GT(len, 1);
  // The flag is clear again: the next silence starts over with a 1-byte packet.
  int again = -1;
  for (int i = 0; i < 100 && again != 1; ++i) {
    again = WebRtcOpus_Encode(enc_, silence.data(), 320, sizeof(packet_), packet_);
    ASSERT_NE(0, again) << "a 0 before the first 1-byte packet";
  }
  EXPECT_EQ(1, again);
  // A 1-byte payload decodes as comfort noise.
  EXPECT_GT(WebRtcOpus_Decode(dec_, packet_, 1, decoded_, &type_), 0);
  // Speech type 2 marks comfort noise; ordinary packets give 0 in these tests.
  EXPECT_EQ(2, type_);
}

// Encodes a tone on the left channel only and decodes each packet through both calls. Each call
// returns 960 samples of a single channel, so the energies show whether the channels are kept
// apart.
TEST_F(OpusTest, StereoMasterGivesLeftAndSlaveGivesRight) {
  Create(2, 48000);
  ASSERT_EQ(0, WebRtcOpus_SetBitRate(enc_, 128000));
  double left = 0, right = 0;
  int16_t right_out[kWebRtcOpusMaxFrameSamples * 2];
  for (int f = 0; f < 10; ++f) {
    std::vector<int16_t> audio = Tone(48000, 2, 960, f * 960, 440, 0);
    const int len = WebRtcOpus_Encode(enc_, audio.data(), 960, sizeof(packet_), packet_);
    ASSERT_GT(len, 1);
    ASSERT_EQ(960, WebRtcOpus_Decode(dec_, packet_, len, decoded_, &type_));
    ASSERT_EQ(960, WebRtcOpus_DecodeSlave(dec_, packet_, len, right_out, &type_));
    // The first two frames stay out of the sums because the codec's delay and start-up keep their
    // output from being representative.
    if (f >= 2) {
      left += Energy(decoded_, 960);
      right += Energy(right_out, 960);
    }
  }
  EXPECT_GT(left, 1e6);
  // The silent channel must stay at least 20 dB below the tone, a factor of 100 in energy.
  EXPECT_LT(right, left / 100);
  // Concealment is separated the same way.
  ASSERT_EQ(960, WebRtcOpus_DecodePlcMaster(dec_, decoded_, 1));
  // One lost frame is concealed per call, with the length of the last decoded packet, 960 samples.
  ASSERT_EQ(960, WebRtcOpus_DecodePlcSlave(dec_, right_out, 1));
  EXPECT_GT(Energy(decoded_, 960), 100 * Energy(right_out, 960));
  // A slave decode without payload conceals too and keeps the right channel.
  ASSERT_EQ(960, WebRtcOpus_DecodeSlave(dec_, nullptr, 0, right_out, &type_));
  EXPECT_EQ(0, type_);
}

TEST_F(OpusTest, SlaveCallsFailOnMono) {
  Create(1, 16000);
  std::vector<int16_t> audio = Tone(16000, 1, 320, 0, 440);
  const int len = WebRtcOpus_Encode(enc_, audio.data(), 320, sizeof(packet_), packet_);
  ASSERT_GT(len, 1);
  // The packet is a valid mono one, so each -1 comes from asking for a second channel that the
  // decoder does not have.
  EXPECT_EQ(-1, WebRtcOpus_DecodeSlave(dec_, packet_, len, decoded_, &type_));
  EXPECT_EQ(-1, WebRtcOpus_DecodePlcSlave(dec_, decoded_, 1));
  EXPECT_EQ(-1, WebRtcOpus_DecodeFecSlave(dec_, packet_, len, decoded_, &type_));
  // The same packet decodes normally, which rules out the payload as the cause of the failures
  // above.
  EXPECT_EQ(320, WebRtcOpus_Decode(dec_, packet_, len, decoded_, &type_));
}

// The length of a concealed frame depends on the decoder's history. A fresh decoder has no
// previous packet and falls back to 20 ms; after a decode, the length of that packet is used.
TEST_F(OpusTest, FirstConcealmentIsTwentyMsOfTheRateThenThePreviousLength) {
  for (int rate : {8000, 16000, 48000}) {
    SCOPED_TRACE(rate);
    OpusDecInst* dec = nullptr;
    ASSERT_EQ(0, WebRtcOpus_DecoderCreate(&dec, 1, rate));
    // 20 ms is rate / 50 samples: 160 at 8 kHz, 320 at 16 kHz and 960 at 48 kHz.
    EXPECT_EQ(rate / 50, WebRtcOpus_DecodePlc(dec, decoded_, 1));
    EXPECT_EQ(2 * rate / 50, WebRtcOpus_DecodePlc(dec, decoded_, 2));
    WebRtcOpus_DecoderFree(dec);
  }
  Create(1, 16000);
  // 640 samples at 16 kHz are 40 ms, chosen to differ from the 20 ms default of 320 so that the
  // two cases cannot be confused.
  std::vector<int16_t> audio = Tone(16000, 1, 640, 0, 440);
  const int len = WebRtcOpus_Encode(enc_, audio.data(), 640, sizeof(packet_), packet_);
  ASSERT_EQ(640, WebRtcOpus_Decode(dec_, packet_, len, decoded_, &type_));
  EXPECT_EQ(640, WebRtcOpus_DecodePlcMaster(dec_, decoded_, 1));
  // A null payload of length 0 counts as a lost packet and goes to concealment.
  EXPECT_EQ(640, WebRtcOpus_Decode(dec_, nullptr, 0, decoded_, &type_));
  // Never more than 5760 samples.
  EXPECT_EQ(kWebRtcOpusMaxFrameSamples, WebRtcOpus_DecodePlc(dec_, decoded_, 10));
}

TEST_F(OpusTest, DurationEstimateAtEightKilohertz) {
  Create(1, 8000);
  std::vector<int16_t> audio = Tone(8000, 1, 160, 0, 440);
  // Encodes only the first 80 samples of the tone, 10 ms at 8 kHz.
  int len = WebRtcOpus_Encode(enc_, audio.data(), 80, sizeof(packet_), packet_);
  ASSERT_GT(len, 1);
  EXPECT_EQ(0, WebRtcOpus_DurationEst(dec_, packet_, len));  // 80 samples, below 120
  len = WebRtcOpus_Encode(enc_, audio.data(), 160, sizeof(packet_), packet_);
  ASSERT_GT(len, 1);
  EXPECT_EQ(160, WebRtcOpus_DurationEst(dec_, packet_, len));
  // An empty or null payload gives an estimate of 0, not an error code.
  EXPECT_EQ(0, WebRtcOpus_DurationEst(dec_, packet_, 0));
  EXPECT_EQ(0, WebRtcOpus_DurationEst(dec_, nullptr, 5));
}

// SILK-only wideband TOC bytes (code 0): config 9 is 20 ms, 10 is 40 ms, 11 is 60 ms.
TEST_F(OpusTest, FecFlagsOfCraftedPackets) {
  // Each row sets the TOC byte and the first byte of the SILK frame. That byte starts with one VAD
  // bit per 20 ms, followed by the LBRR flag, so the flag moves from 0x40 to 0x20 to 0x10 as the
  // packet grows. In stereo the second channel repeats the pattern after the first: at 40 ms its
  // flag is the sixth bit, 0x04.
  struct Case {
    const char* name;
    // The configuration sits above the low three bits; adding 4 sets the stereo flag, and the two
    // lowest bits stay 0 for a single frame.
    uint8_t toc;
    uint8_t first;
    int expected;
    // Samples at 16 kHz: 40 ms gives 640 and 60 ms gives 960.
    int fec_duration;
  } cases[] = {
      {"20 ms, LBRR bit 1", 9 << 3, 0x40, 1, 0},  // 320 samples: below 480
      {"20 ms, VAD only", 9 << 3, 0x80, 0, 0},
      {"40 ms, LBRR bit 2", 10 << 3, 0x20, 1, 640},
      {"40 ms, VAD bits only", 10 << 3, 0xC0, 0, 0},
      {"60 ms, LBRR bit 3", 11 << 3, 0x10, 1, 960},
      {"60 ms, VAD bits only", 11 << 3, 0xE0, 0, 0},
      {"40 ms stereo, right LBRR bit 5", (10 << 3) | 4, 0x04, 1, 640},
      {"60 ms stereo, right LBRR bit 7", (11 << 3) | 4, 0x01, 1, 960},
      {"CELT-only", 0x80 | (19 << 3), 0xFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two further bytes make the frame longer than one byte, since a 1-byte frame is reported as
    // having no FEC.
    const uint8_t packet[] = {c.toc, c.first, 0x5A, 0x33};
    EXPECT_EQ(c.expected, WebRtcOpus_PacketHasFec(16000, packet, sizeof(packet)));
    EXPECT_EQ(c.fec_duration, WebRtcOpus_FecDurationEst(16000, packet, sizeof(packet)));
  }
  // Same TOC and flag byte as the 40 ms row that reports FEC, so only the frame length changes the
  // answer.
  const uint8_t short_frame[] = {10 << 3, 0x20};  // first frame of 1 byte
  EXPECT_EQ(0, WebRtcOpus_PacketHasFec(16000, short_frame, sizeof(short_frame)));
  EXPECT_EQ(0, WebRtcOpus_PacketHasFec(16000, nullptr, 4));
  EXPECT_EQ(0, WebRtcOpus_PacketHasFec(16000, short_frame, 0));
}

TEST_F(OpusTest, FecRebuildsThePreviousPacket) {
  Create(1, 16000);
  ASSERT_EQ(0, WebRtcOpus_EnableFec(enc_));
  // libopus adds FEC data only when it expects loss, so enabling FEC without a loss rate above 0
  // would not be enough.
  ASSERT_EQ(0, WebRtcOpus_SetPacketLossRate(enc_, 20));
  ASSERT_EQ(0, WebRtcOpus_SetBitRate(enc_, 32000));
  int with_fec = 0;
  for (int f = 0; f < 20; ++f) {
    std::vector<int16_t> audio = Tone(16000, 1, 320, f * 320, 440);
    const int len = WebRtcOpus_Encode(enc_, audio.data(), 320, sizeof(packet_), packet_);
    ASSERT_GT(len, 1);
    // The first ten packets only bring the encoder and decoder into a steady state.
    if (f < 10) {
      ASSERT_EQ(320, WebRtcOpus_Decode(dec_, packet_, len, decoded_, &type_));
      continue;
    }
    if (WebRtcOpus_PacketHasFec(16000, packet_, len) == 1) {
      ++with_fec;
      // The FEC data describes the frame before this packet, so it is decoded before the packet's
      // own payload.
      EXPECT_EQ(320, WebRtcOpus_DecodeFec(dec_, packet_, len, decoded_, &type_));
      EXPECT_EQ(0, type_);
    }
    ASSERT_EQ(320, WebRtcOpus_Decode(dec_, packet_, len, decoded_, &type_));
  }
  // Without this check the test would pass even if no packet had carried FEC data.
  EXPECT_GT(with_fec, 0);
  // Without FEC data nothing is decoded.
  const uint8_t no_fec[] = {9 << 3, 0x80, 0x12, 0x34};
  // The flag byte has only the VAD bit set. The result is 0 samples, not -1.
  EXPECT_EQ(0, WebRtcOpus_DecodeFec(dec_, no_fec, sizeof(no_fec), decoded_, &type_));
}

TEST_F(OpusTest, StereoFecMasterGivesLeftAndSlaveGivesRight) {
  Create(2, 48000);
  ASSERT_EQ(0, WebRtcOpus_EnableFec(enc_));
  ASSERT_EQ(0, WebRtcOpus_SetPacketLossRate(enc_, 20));
  ASSERT_EQ(0, WebRtcOpus_SetBitRate(enc_, 32000));
  int16_t right_out[kWebRtcOpusMaxFrameSamples * 2];
  double left = 0, right = 0;
  int with_fec = 0;
  for (int f = 0; f < 30; ++f) {
    std::vector<int16_t> audio = Tone(48000, 2, 960, f * 960, 440, 0);
    const int len = WebRtcOpus_Encode(enc_, audio.data(), 960, sizeof(packet_), packet_);
    ASSERT_GT(len, 1);
    // FEC data goes through master and slave before the normal decode of the same packet, so both
    // channels see the same order.
    if (f >= 10 && WebRtcOpus_PacketHasFec(48000, packet_, len) == 1) {
      ++with_fec;
      ASSERT_EQ(960, WebRtcOpus_DecodeFec(dec_, packet_, len, decoded_, &type_));
      ASSERT_EQ(960, WebRtcOpus_DecodeFecSlave(dec_, packet_, len, right_out, &type_));
      left += Energy(decoded_, 960);
      right += Energy(right_out, 960);
    }
    ASSERT_EQ(960, WebRtcOpus_Decode(dec_, packet_, len, decoded_, &type_));
    ASSERT_EQ(960, WebRtcOpus_DecodeSlave(dec_, packet_, len, right_out, &type_));
  }
  // Fatal, because with no FEC packet both sums stay 0 and the comparisons below would say nothing
  // about channel separation.
  ASSERT_GT(with_fec, 0);
  EXPECT_GT(left, 1e6);
  EXPECT_LT(right, left / 100);
}

TEST_F(OpusTest, ControlsAndMaxBandwidthTable) {
  Create(1, 48000);
  EXPECT_EQ(0, WebRtcOpus_SetBitRate(enc_, 24000));
  int32_t rate = 0;
  EXPECT_EQ(0, WebRtcOpus_GetBitRate(enc_, &rate));
  EXPECT_EQ(24000, rate);
  EXPECT_EQ(0, WebRtcOpus_SetComplexity(enc_, 5));
  EXPECT_EQ(0, WebRtcOpus_DisableFec(enc_));
  EXPECT_EQ(0, WebRtcOpus_DisableDtx(enc_));
  // The limits are inclusive upper frequencies: 8000 still gives narrowband, while 8001 already
  // gives mediumband.
  struct Case {
    int32_t hz;
    opus_int32 bandwidth;
  } cases[] = {{4000, OPUS_BANDWIDTH_NARROWBAND},     {8000, OPUS_BANDWIDTH_NARROWBAND},
               {8001, OPUS_BANDWIDTH_MEDIUMBAND},     {12000, OPUS_BANDWIDTH_MEDIUMBAND},
               {16000, OPUS_BANDWIDTH_WIDEBAND},      {24000, OPUS_BANDWIDTH_SUPERWIDEBAND},
               {24001, OPUS_BANDWIDTH_FULLBAND}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    // A fresh encoder at a rate that affords every bandwidth: the packets it
    // makes of a tone in noise say the bandwidth it was held to.
    OpusEncInst* enc = nullptr;
    ASSERT_EQ(0, WebRtcOpus_EncoderCreate(&enc, 1, 48000));
    ASSERT_EQ(0, WebRtcOpus_SetBitRate(enc, 32000));
    EXPECT_EQ(0, WebRtcOpus_SetMaxBandwidth(enc, c.hz));
    // A fixed seed gives every case and every run the same noise.
    uint32_t seed = 1;
    int len = 0;
    for (int f = 0; f < 20; ++f) {
      std::vector<int16_t> audio = Tone(48000, 1, 960, f * 960, 440);
      for (int16_t& sample : audio) {
        // Unsigned arithmetic wraps modulo 2^32, so the overflow here is well defined.
        seed = seed * 1103515245u + 12345u;
        // Shifting the signed value right by 19 leaves 13 bits, -4096 to 4095. Added to a tone of
        // at most 8000, the sum stays within 16 bits.
        sample = static_cast<int16_t>(sample + (static_cast<int32_t>(seed) >> 19));
      }
      len = WebRtcOpus_Encode(enc, audio.data(), 960, sizeof(packet_), packet_);
      ASSERT_GT(len, 1);
    }
    // `packet_` holds the last of the 20 packets, after the encoder has had time to settle on a
    // bandwidth.
    EXPECT_EQ(c.bandwidth, opus_packet_get_bandwidth(packet_));
    WebRtcOpus_EncoderFree(enc);
  }
  EXPECT_EQ(-1, WebRtcOpus_SetMaxBandwidth(nullptr, 8000));
  // The decoder is mono, so this is 1 + 1.
  EXPECT_EQ(2, WebRtcOpus_DecoderChannels(dec_) + 1);
  EXPECT_EQ(0, WebRtcOpus_DecoderInit(dec_));
  EXPECT_EQ(0, WebRtcOpus_DecoderInitSlave(dec_));
}

}  // namespace
