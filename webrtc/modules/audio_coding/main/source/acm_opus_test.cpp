/*
 * Tests the Opus wrapper together with the real codec. Some tests only drive the rate, ptime and
 * loss model and compare numbers. Others feed tones in 10 ms blocks through Add10MsData and
 * Encode, then decode the packet with the callbacks that CodecDef fills in, as the jitter buffer
 * would. Parameters come from the codec database rows, and each test builds its own codec objects,
 * so no codec state passes from one test to another.
 */
#include "webrtc/modules/audio_coding/main/source/acm_opus.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <vector>

#include "testing/audio/audio_signal.h"
#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"

namespace webrtc {
namespace {

// Returned by value, so a test can change the packet size without altering the database.
WebRtcACMCodecParams RowParams(int row) {
  WebRtcACMCodecParams params;
  EXPECT_EQ(0, ACMCodecDB::Codec(row, &params.codec_inst));
  return params;
}

// Mean square per sample, which makes blocks of different length comparable; n must be above 0.
double Energy(const int16_t* s, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += static_cast<double>(s[i]) * s[i];
  return e / n;
}

// A new codec starts at 46000 and 20 ms. Row 17 falls to 32000: the change of 14000 exceeds the
// 8000 saved at 40 ms, and the 16000 left at 20 ms is in a band that allows the step, so 32000 -
// 8000 = 24000 remains. The other rows rise, stay at 20 ms and lose 16000.
TEST(ACMOpusTest, InitialRatesOfTheFourRows) {
  struct Case {
    int row;
    int codec_rate, ptime, network_rate;
  } cases[] = {{16, 112000, 20, 128000}, {17, 24000, 40, 32000}, {18, 48000, 20, 64000}, {19, 80000, 20, 96000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ACMOpus opus(static_cast<int16_t>(c.row));
    WebRtcACMCodecParams params = RowParams(c.row);
    ASSERT_EQ(0, opus.InitEncoder(&params, true));
    EXPECT_EQ(c.codec_rate, opus.codec_bitrate());
    EXPECT_EQ(c.ptime, opus.ptime());
    EXPECT_EQ(c.network_rate, opus.network_bitrate());
    WebRtcACMCodecParams saved;
    ASSERT_EQ(0, opus.EncoderParams(&saved));
    // SetBitRateSafe writes the codec rate, not the requested network rate, into the saved
    // parameters.
    EXPECT_EQ(c.codec_rate, saved.codec_inst.rate);
    // The packet size stays the codec's.
    EXPECT_EQ(params.codec_inst.pacsize, saved.codec_inst.pacsize);
  }
}

TEST(ACMOpusTest, ComputeMaxBitrateClampsAndCorrectsTheNetworkRate) {
  ACMOpus opus(ACMCodecDB::kOpus16);
  opus.SetNetworkBitrateForTesting(20000);
  // 20000 - 16000 = 4000 is under the floor, so the network rate is raised to 6000 + 16000.
  EXPECT_EQ(6000, opus.ComputeMaxBitrate(0));
  EXPECT_EQ(22000, opus.network_bitrate());
  opus.SetNetworkBitrateForTesting(600000);
  // 600000 - 16000 = 584000 is over the ceiling, so the network rate is lowered instead.
  EXPECT_EQ(510000, opus.ComputeMaxBitrate(0));
  EXPECT_EQ(510000 + 16000, opus.network_bitrate());
  // Steps move the ptime only inside their rate band.
  opus.SetNetworkBitrateForTesting(30000);  // C = 14000 at 20 ms
  EXPECT_EQ(22000, opus.ComputeMaxBitrate(20));  // 40 ms: (30000 / 200 - 40) x 200
  EXPECT_EQ(40, opus.ptime());
  // At 40 ms the rate is 22000, in the band up to 40000, where a negative step is allowed.
  EXPECT_EQ(14000, opus.ComputeMaxBitrate(-20));
  EXPECT_EQ(20, opus.ptime());
  EXPECT_EQ(14000, opus.ComputeMaxBitrate(-20));  // never below 20 ms
  EXPECT_EQ(20, opus.ptime());
}

TEST(ACMOpusTest, BitRateChangesFollowTheOverheadModel) {
  ACMOpus opus(ACMCodecDB::kOpus16);
  WebRtcACMCodecParams params = RowParams(18);
  ASSERT_EQ(0, opus.InitEncoder(&params, true));
  // 64000 -> 20000: falling by more than the overhead change, step +20.
  ASSERT_EQ(0, opus.SetBitRate(20000));
  // The change is 44000 against an overhead difference of 8000. Only 4000 would remain at 20 ms,
  // so the ptime grows and 20000 - 8000 is left.
  EXPECT_EQ(40, opus.ptime());
  EXPECT_EQ(12000, opus.codec_bitrate());
  // 20000 -> 21000: rising by less than the overhead change (8000): no step.
  ASSERT_EQ(0, opus.SetBitRate(21000));
  EXPECT_EQ(40, opus.ptime());
  EXPECT_EQ(13000, opus.codec_bitrate());
  // Without an encoder the rate cannot be applied.
  ACMOpus idle(ACMCodecDB::kOpus8);
  EXPECT_EQ(-1, idle.SetBitRate(32000));
}

TEST(ACMOpusTest, PacketLossSteps) {
  struct Step {
    int input, expected;
  };
  // Each inner list runs on one codec that starts at 0, so a result depends on the inputs before
  // it. In the second list 18 still holds step 20, 17 drops to 10, and 9 holds 10 until 8 gives 5.
  // In the third, 5 misses the entry bound of 6 and gives 1.
  const std::vector<std::vector<Step>> sequences = {
      {{21, 10}},
      {{22, 20}, {18, 20}, {17, 10}, {9, 10}, {8, 5}, {4, 5}, {3, 1}, {0, 0}},
      {{5, 1}},
      {{11, 10}, {10, 10}, {100, 20}},
  };
  for (const auto& sequence : sequences) {
    ACMOpus opus(ACMCodecDB::kOpus16);
    WebRtcACMCodecParams params = RowParams(18);
    // A changed step is passed to the encoder, so one has to exist.
    ASSERT_EQ(0, opus.InitEncoder(&params, true));
    for (const Step& s : sequence) {
      SCOPED_TRACE(testing::Message() << "from " << opus.packet_loss_rate() << " input " << s.input);
      EXPECT_EQ(0, opus.SetCodecPacketLossRate(s.input));
      EXPECT_EQ(s.expected, opus.packet_loss_rate());
    }
  }
}

TEST(ACMOpusTest, WrongCodecIdAndRegistrationBeforeInit) {
  ACMOpus wrong(ACMCodecDB::kAAC);
  EXPECT_EQ(-1, wrong.codec_bitrate());
  WebRtcNetEQ_CodecDef def;
  EXPECT_EQ(-1, wrong.CodecDef(def, ACMCodecDB::database_[18]));
  WebRtcACMCodecParams params = RowParams(18);
  // The row's parameters give a working decoder, but the registered type follows the constructor's
  // id, hence the fallback value below.
  ASSERT_EQ(0, wrong.InitDecoder(&params, true));
  ASSERT_EQ(0, wrong.CodecDef(def, params.codec_inst));
  EXPECT_EQ(kDecoderOpus_16, def.codec);
}

TEST(ACMOpusTest, MasterAndSlaveRegistrationsDecodeLeftAndRight) {
  for (int row = 16; row <= 19; ++row) {
    SCOPED_TRACE(row);
    ACMOpus master(static_cast<int16_t>(row));
    WebRtcACMCodecParams params = RowParams(row);
    ASSERT_EQ(0, master.InitDecoder(&params, true));
    WebRtcNetEQ_CodecDef def;
    ASSERT_EQ(0, master.CodecDef(def, params.codec_inst));
    EXPECT_EQ(row + 18, def.codec);
    EXPECT_EQ(params.codec_inst.pltype, def.payloadType);
    EXPECT_EQ(params.codec_inst.plfreq, def.codec_fs);
    EXPECT_NE(nullptr, def.funcDecode);
    EXPECT_NE(nullptr, def.funcDecodeRCU);
    EXPECT_NE(nullptr, def.funcDecodePLC);
    EXPECT_NE(nullptr, def.funcDecodeInit);
    EXPECT_NE(nullptr, def.funcDurationEst);
  }

  // Row 16: a stereo packet with a tone on the left only.
  OpusEncInst* enc = nullptr;
  ASSERT_EQ(0, WebRtcOpus_EncoderCreate(&enc, 2, 48000));
  ASSERT_EQ(0, WebRtcOpus_SetBitRate(enc, 128000));
  ACMOpus master(ACMCodecDB::kOpus);
  ACMOpus slave(ACMCodecDB::kOpus);
  // Must come before CodecDef, which picks the left or right callbacks by this flag.
  slave.SetIsMaster(false);
  WebRtcACMCodecParams params = RowParams(16);
  ASSERT_EQ(0, master.InitDecoder(&params, true));
  ASSERT_EQ(0, slave.InitDecoder(&params, true));
  WebRtcNetEQ_CodecDef m, s;
  ASSERT_EQ(0, master.CodecDef(m, params.codec_inst));
  ASSERT_EQ(0, slave.CodecDef(s, params.codec_inst));
  EXPECT_NE(m.funcDecode, s.funcDecode);
  EXPECT_NE(m.funcDecodePLC, s.funcDecodePLC);
  // A packet lasts equally long on both channels, so they share one estimator.
  EXPECT_EQ(m.funcDurationEst, s.funcDurationEst);
  double left = 0, right = 0;
  for (int f = 0; f < 8; ++f) {
    std::vector<int16_t> audio = testing_audio::Sine(48000, 2, 960, 440, 8000, f * 960);
    // Samples are interleaved, so the odd indices are the right channel.
    for (int i = 0; i < 960; ++i) audio[2 * i + 1] = 0;
    uint8_t packet[1500];
    const int len = WebRtcOpus_Encode(enc, audio.data(), 960, sizeof(packet), packet);
    ASSERT_GT(len, 1);
    std::vector<int16_t> out_l(kNetEqMaxDecodedSamples), out_r(kNetEqMaxDecodedSamples);
    int16_t type;
    // Both decoders get the whole packet and keep separate states. The count returned is per
    // channel: 20 ms at 48 kHz is 960.
    ASSERT_EQ(960, m.funcDecode(m.codec_state, packet, static_cast<int16_t>(len), out_l.data(), &type));
    ASSERT_EQ(960, s.funcDecode(s.codec_state, packet, static_cast<int16_t>(len), out_r.data(), &type));
    // The first 40 ms are left out, so the codec's start-up does not count in the sums.
    if (f >= 2) {
      left += Energy(out_l.data(), 960);
      right += Energy(out_r.data(), 960);
    }
  }
  // A factor of 100 in energy is 20 dB of separation.
  EXPECT_GT(left, 100 * right);
  WebRtcOpus_EncoderFree(enc);
}

// Opus has no single 30 ms frame, so this size needs a packet with more than one frame inside. The
// 40 ms ptime that the rate model picks for this row does not change the packet size.
TEST(ACMOpusTest, DefaultPacketSizeOfEightKilohertzRowEncodesAndDecodes) {
  ACMOpus opus(ACMCodecDB::kOpus8);
  WebRtcACMCodecParams params = RowParams(17);
  ASSERT_EQ(240, params.codec_inst.pacsize);  // 30 ms
  ASSERT_EQ(0, opus.InitEncoder(&params, true));
  ASSERT_EQ(0, opus.InitDecoder(&params, true));
  std::vector<int16_t> tone = testing_audio::Sine(8000, 1, 240, 440);
  uint8_t packet[kAcmInAudioSamples];
  int16_t len = 0;
  uint32_t ts = 0;
  WebRtcACMEncodingType type;
  for (int b = 0; b < 3; ++b) {
    // Three blocks of 80 samples make up 240, so no frame may be ready before the third is added.
    ASSERT_FALSE(opus.HasFrameToEncode());
    ASSERT_EQ(0, opus.Add10MsData(1000 + 80 * b, tone.data() + 80 * b, 80, 1));
  }
  ASSERT_GT(opus.Encode(packet, &len, &ts, &type), 1);
  // The packet carries the timestamp of its first block, not of the last one added.
  EXPECT_EQ(1000u, ts);
  EXPECT_EQ(kActiveNormalEncoded, type);
  EXPECT_EQ(240, opus_packet_get_nb_samples(packet, len, 8000));
  WebRtcNetEQ_CodecDef def;
  ASSERT_EQ(0, opus.CodecDef(def, params.codec_inst));
  std::vector<int16_t> out(kNetEqMaxDecodedSamples);
  int16_t speech;
  EXPECT_EQ(240, def.funcDecode(def.codec_state, packet, len, out.data(), &speech));
  EXPECT_EQ(240, def.funcDurationEst(def.codec_state, packet, len));
  // The encode call must use up the buffered audio and its timestamps, or the next packet would
  // start with old samples.
  EXPECT_EQ(0, opus.InTimestampsForTesting());
  EXPECT_EQ(0, opus.InAudioSamplesForTesting());
}

// Every packet size the stereo row allows goes out as one packet of that
// length, 80 ms included: its registration succeeded and every encode then
// failed, so nothing was ever sent.
TEST(ACMOpusTest, EveryPacketSizeOfTheStereoRowEncodesAndDecodes) {
  WebRtcACMCodecParams params = RowParams(16);
  // 20, 40, 60 and 80 ms at 48 kHz. The last is longer than the longest single Opus frame, 60 ms,
  // so its packet holds several.
  for (int size : {960, 1920, 2880, 3840}) {
    SCOPED_TRACE(size);
    params.codec_inst.pacsize = size;
    int mirror = -1;
    // Confirms that the database accepts this size for row 16 before the codec is tried with it.
    ASSERT_EQ(16, ACMCodecDB::CodecNumber(&params.codec_inst, &mirror));
    ACMOpus opus(ACMCodecDB::kOpus);
    ASSERT_EQ(0, opus.InitEncoder(&params, true));
    ASSERT_EQ(0, opus.InitDecoder(&params, true));
    std::vector<int16_t> tone = testing_audio::Sine(48000, 2, size, 440);
    uint8_t packet[kAcmInAudioSamples];
    int16_t len = 0;
    uint32_t ts = 0;
    WebRtcACMEncodingType type;
    // Each block is 480 samples per channel, 960 values interleaved, so 3840 takes 8 blocks and
    // the offset is 2 x 480 x b.
    for (int b = 0; b < size / 480; ++b) {
      ASSERT_FALSE(opus.HasFrameToEncode());
      ASSERT_EQ(0, opus.Add10MsData(480 * b, tone.data() + 2 * 480 * b, 480, 2));
    }
    ASSERT_GT(opus.Encode(packet, &len, &ts, &type), 1);
    EXPECT_EQ(kActiveNormalEncoded, type);
    EXPECT_EQ(size, opus_packet_get_nb_samples(packet, len, 48000));
    WebRtcNetEQ_CodecDef def;
    ASSERT_EQ(0, opus.CodecDef(def, params.codec_inst));
    std::vector<int16_t> out(kNetEqMaxDecodedSamples);
    int16_t speech;
    EXPECT_EQ(size, def.funcDecode(def.codec_state, packet, len, out.data(), &speech));
    EXPECT_EQ(size, def.funcDurationEst(def.codec_state, packet, len));
    EXPECT_EQ(0, opus.InAudioSamplesForTesting());
  }
}

TEST(ACMOpusTest, StereoPacketIsGivenToBothDecoders) {
  ACMOpus opus(ACMCodecDB::kOpus);
  // Twice the payload length, because the copy is written directly behind the original.
  uint8_t payload[8] = {1, 2, 3, 4};
  int32_t length = 4;
  opus.SplitStereoPacket(payload, &length);
  EXPECT_EQ(8, length);
  EXPECT_EQ(0, memcmp(payload, payload + 4, 4));
  EXPECT_TRUE(opus.IsTrueStereoCodec());
}

TEST(ACMOpusTest, FecNeedsAnEncoder) {
  ACMOpus opus(ACMCodecDB::kOpus16);
  EXPECT_EQ(-1, opus.SetCodecFEC(true));
  WebRtcACMCodecParams params = RowParams(18);
  ASSERT_EQ(0, opus.InitEncoder(&params, true));
  EXPECT_EQ(0, opus.SetCodecFEC(true));
  EXPECT_EQ(0, opus.SetCodecFEC(false));
  EXPECT_EQ(0, opus.EnableCodecDTX());  // the generic comfort-noise DTX
  EXPECT_EQ(0, opus.DisableCodecDTX());
}

// Packets with in-band FEC among those of 800 ms of a tone.
int PacketsWithFec(ACMOpus* opus, int start_block) {
  const std::vector<int16_t> tone = testing_audio::Sine(16000, 1, 160 * 80, 440, 8000, 160 * start_block);
  uint8_t packet[kAcmInAudioSamples];
  int with_fec = 0;
  for (int b = 0; b < 80; ++b) {
    EXPECT_EQ(0, opus->Add10MsData(160 * (start_block + b), tone.data() + 160 * b, 160, 1));
    int16_t len = 0;
    uint32_t ts = 0;
    WebRtcACMEncodingType type;
    EXPECT_GE(opus->Encode(packet, &len, &ts, &type), 0);
    // Calls made before a frame is complete produce no bytes and are not counted.
    if (len > 0) with_fec += WebRtcOpus_PacketHasFec(16000, packet, len);
  }
  return with_fec;
}

TEST(ACMOpusTest, ReinitialisedEncoderKeepsLossRateAndFec) {
  ACMOpus opus(ACMCodecDB::kOpus16);
  WebRtcACMCodecParams params = RowParams(18);
  ASSERT_EQ(0, opus.InitEncoder(&params, true));
  // Baseline: with FEC never enabled, no packet may carry it.
  ASSERT_EQ(0, PacketsWithFec(&opus, 0));
  ASSERT_EQ(0, opus.SetCodecFEC(true));
  // 25 is above the entry bound of 22, so the encoder is told 20.
  ASSERT_EQ(0, opus.SetCodecPacketLossRate(25));
  EXPECT_GT(PacketsWithFec(&opus, 80), 20);
  // A reset and a new packet size each make a new encoder: it gets both
  // settings, and asking for the same loss rate again changes nothing.
  ASSERT_EQ(0, opus.ResetEncoder());
  EXPECT_GT(PacketsWithFec(&opus, 160), 20);
  // 640 samples at 16 kHz are 40 ms, so 800 ms gives 20 packets; the lower threshold below is half
  // of them.
  params.codec_inst.pacsize = 640;
  ASSERT_EQ(0, opus.InitEncoder(&params, true));
  // The step is already 20, so this returns without reaching the encoder. FEC in the packets that
  // follow therefore comes from the settings InternalInitEncoder applied.
  ASSERT_EQ(0, opus.SetCodecPacketLossRate(25));
  EXPECT_EQ(20, opus.packet_loss_rate());
  EXPECT_GT(PacketsWithFec(&opus, 240), 10);
  // FEC off stays off across a reset.
  ASSERT_EQ(0, opus.SetCodecFEC(false));
  // The loss rate of 20 is applied again here but FEC is not, which shows that a loss rate alone
  // does not bring FEC back.
  ASSERT_EQ(0, opus.ResetEncoder());
  EXPECT_EQ(0, PacketsWithFec(&opus, 320));
}

}  // namespace
}  // namespace webrtc
