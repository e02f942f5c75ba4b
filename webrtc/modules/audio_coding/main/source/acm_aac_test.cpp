/*
 * Runs the AAC wrapper against the real fdk-aac library, from 10 ms input blocks through ADTS
 * frames to decoded samples. The send tests initialise the encoder, add blocks and watch the
 * buffered samples and stamps shrink as Encode takes a frame. The receive tests initialise the
 * decoder, get the decode function and its state through CodecDef, and call them as the jitter
 * buffer would. Two helpers use fdk-aac directly, for frames that the wrapper's own row cannot
 * make or take. During each test a global pointer leads log messages into the fixture, so a test
 * can match what was reported.
 */
#include "webrtc/modules/audio_coding/main/source/acm_aac.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/logging/message_logger.h"
#include "common/tools/byte_array.h"
#include "common/text/string.h"
#include "testing/audio/audio_signal.h"
#include "testing/temp_dir/temp_dir.h"
#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// The message handler is a plain function without a context argument, so the running fixture's
// vector is reached through this pointer. It is null between tests.
std::vector<std::string>* g_lines = nullptr;

// Writes through g_lines without a null check, so it may be installed only while that pointer is
// set.
void Collect(VKX::VkLoggingMessageType, const VKX::MessageLogContext&, const VKX::String& text) {
  const VKX::ByteArray utf8 = text.toUtf8();
  g_lines->emplace_back(utf8.constData(), static_cast<size_t>(utf8.size()));
}

class ACMAACTest : public ::testing::Test {
 protected:
  // The pointer is set before the handler is installed, because a message may arrive as soon as
  // the handler is in place. Each test then starts from the AAC row of the codec database: 16 kHz,
  // mono, 25,600 bit/s.
  void SetUp() override {
    g_lines = &lines_;
    previous_ = VKX::installMessageHandler(&Collect);
    Trace::set_level_filter(kTraceAll);
    ASSERT_EQ(0, ACMCodecDB::Codec(ACMCodecDB::kAAC, &params_.codec_inst));
  }
  // Undoes SetUp in reverse: the previous handler is back before g_lines becomes null, otherwise a
  // late message would be written through a null pointer.
  void TearDown() override {
    Trace::set_level_filter(0);
    VKX::installMessageHandler(previous_);
    g_lines = nullptr;
  }
  // Finds a substring in any line collected since the test began or since lines_ was last cleared,
  // so an older message can also satisfy it.
  bool Logged(const std::string& text) const {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Adds `blocks` 10 ms blocks of the tone from block `first`, timestamps
  // 160 apart from `t0`.
  void AddBlocks(int first, int blocks, uint32_t t0 = 1000) {
    // The tone is built from block 0 on each call, so AddBlocks(0, 6) followed by AddBlocks(6, 1)
    // gives the same samples as one call for seven blocks. A failed assertion here leaves only
    // this helper, not the calling test.
    const std::vector<int16_t> tone = testing_audio::Sine(16000, 1, 160 * (first + blocks), 440);
    for (int b = first; b < first + blocks; ++b) {
      ASSERT_EQ(0, aac_.Add10MsData(t0 + 160 * b, tone.data() + 160 * b, 160, 1)) << b;
    }
  }

  ACMAAC aac_{ACMCodecDB::kAAC};
  WebRtcACMCodecParams params_;
  std::vector<std::string> lines_;
  VKX::VkLogMessageHandler previous_ = nullptr;
  // Twice the input buffer's sample count, in bytes: as many bytes as the full 16-bit input buffer
  // holds, far more than one compressed frame.
  uint8_t bitstream_[2 * kAcmInAudioSamples];
};

TEST_F(ACMAACTest, SevenBlocksMakeOneFrameStampedWithItsFirstMillisecond) {
  ASSERT_EQ(0, aac_.InitEncoder(&params_, true));
  EXPECT_TRUE(Logged("info.frameLength:1024"));
  AddBlocks(0, 6);
  // Six blocks are 960 samples, short of the 1,024 a frame takes. The seventh makes 1,120 samples
  // and 70 stamps, one per millisecond, so stamp 1 lies 16 ticks after stamp 0.
  EXPECT_FALSE(aac_.HasFrameToEncode());
  AddBlocks(6, 1);
  EXPECT_EQ(1120, aac_.InAudioSamplesForTesting());
  EXPECT_EQ(70, aac_.InTimestampsForTesting());
  EXPECT_EQ(1000u + 16, aac_.InTimestampForTesting(1));
  int16_t length = 0;
  uint32_t timestamp = 0;
  WebRtcACMEncodingType type;
  // fdk-aac 2.0.2 delivers bytes from its first call.
  ASSERT_GT(aac_.Encode(bitstream_, &length, &timestamp, &type), 0);
  EXPECT_EQ(kActiveNormalEncoded, type);
  EXPECT_EQ(1000u, timestamp);
  // The frame took 1,024 samples, or 64 ms, and their 64 stamps. What stays is 1,120 - 1,024 = 96
  // samples and 6 stamps, the first of them 1000 + 64 * 16 = 2024.
  EXPECT_EQ(96, aac_.InAudioSamplesForTesting());
  EXPECT_EQ(6, aac_.InTimestampsForTesting());
  // Six more blocks bring the 96 left over to 1,056 samples, enough for a second frame, which must
  // carry the stamp left at the front of the buffer.
  AddBlocks(7, 6);
  ASSERT_GT(aac_.Encode(bitstream_, &length, &timestamp, &type), 0);
  EXPECT_EQ(1000u + 1024, timestamp);
}

TEST_F(ACMAACTest, WrongBlocksRepeatedTimestampsAndOverflow) {
  ASSERT_EQ(0, aac_.InitEncoder(&params_, true));
  int16_t wrong[480] = {};
  // At 16 kHz a 10 ms block has 160 samples. A block of 480 is refused whole, and nothing of it
  // reaches the buffer.
  EXPECT_EQ(-1, aac_.Add10MsData(5, wrong, 480, 1));
  EXPECT_EQ(0, aac_.InAudioSamplesForTesting());
  // The same timestamp again replaces the previous block and its ten stamps.
  AddBlocks(0, 2);
  int16_t block[160] = {};
  ASSERT_EQ(0, aac_.Add10MsData(1000 + 160, block, 160, 1));
  EXPECT_EQ(320, aac_.InAudioSamplesForTesting());
  EXPECT_EQ(20, aac_.InTimestampsForTesting());
  EXPECT_TRUE(Logged("Adding 10ms with previous timestamp, overwriting the previous 10ms"));
  // 48 blocks fill the buffer; the 49th drops 160 samples and ten stamps.
  AddBlocks(2, 46);
  EXPECT_EQ(kAcmInAudioSamples, aac_.InAudioSamplesForTesting());
  // The buffer holds 48 * 160 = 7,680 samples. The new block still goes in: the oldest one makes
  // room, the negative result gives the number of samples dropped, and the first stamp moves from
  // 1000 to 1160.
  EXPECT_EQ(-160, aac_.Add10MsData(1000 + 160 * 48, block, 160, 1));
  EXPECT_EQ(kAcmInAudioSamples, aac_.InAudioSamplesForTesting());
  EXPECT_EQ(480, aac_.InTimestampsForTesting());
  EXPECT_EQ(1000u + 160, aac_.InTimestampForTesting(0));
  EXPECT_EQ(160u, aac_.NumMissedSamples());
}

TEST_F(ACMAACTest, ChannelCountsOutsideOneToSixAreRefusedAndCloseTheEncoder) {
  // The two counts lie directly below and above the accepted range of one to six.
  for (int channels : {0, 7}) {
    SCOPED_TRACE(channels);
    // A running encoder first: the failed re-initialisation closes it.
    params_.codec_inst.channels = 1;
    ASSERT_EQ(0, aac_.InitEncoder(&params_, true));
    ASSERT_EQ(25600u, aac_.RunningBitrateForTesting());
    // Cleared so that the message looked for below can only come from the refused initialisation,
    // not from an earlier one.
    lines_.clear();
    params_.codec_inst.channels = channels;
    EXPECT_EQ(-1, aac_.InitEncoder(&params_, true));
    EXPECT_TRUE(Logged("Unsupported WAV channels " + std::to_string(channels)));
    // A rate of 0 means that no encoder is open: the one running at 25,600 bit/s is gone, not kept
    // as a fallback.
    EXPECT_EQ(0u, aac_.RunningBitrateForTesting());
    EXPECT_FALSE(aac_.EncoderInitialized());
  }
  params_.codec_inst.channels = 2;
  params_.codec_inst.pacsize = 1024;
  EXPECT_EQ(0, aac_.InitEncoder(&params_, true));  // the wrapper itself allows up to six
}

// Every channel count the wrapper takes encodes each channel's own tone: the
// input is interleaved 16-bit samples whatever the count.
// `count` ADTS frames of AAC-LC of a tone at any channel count and rate,
// straight from fdk-aac (the codec wrapper encodes its row's rate only).
std::vector<std::vector<uint8_t>> AdtsFrames(int channels, int rate, int bitrate, int count) {
  // Indexed by channel count, so `channels` must be 1 to 6; entry 0 only fills the place of a
  // count that has no mode.
  static const CHANNEL_MODE kModes[7] = {MODE_INVALID, MODE_1, MODE_2, MODE_1_2, MODE_1_2_1, MODE_1_2_2, MODE_1_2_2_1};
  std::vector<std::vector<uint8_t>> frames;
  HANDLE_AACENCODER encoder = nullptr;
  if (aacEncOpen(&encoder, 0, static_cast<UINT>(channels)) != AACENC_OK) return frames;
  // Object type 2 is AAC-LC, and channel order 1 is the WAV order of interleaved input. The last
  // call, with null arguments, encodes nothing: it makes the library apply the parameters, and a
  // combination it rejects fails here. The caller then gets an empty list, so it has to check the
  // number of frames.
  if (aacEncoder_SetParam(encoder, AACENC_AOT, 2) != AACENC_OK ||
      aacEncoder_SetParam(encoder, AACENC_SAMPLERATE, static_cast<UINT>(rate)) != AACENC_OK ||
      aacEncoder_SetParam(encoder, AACENC_CHANNELMODE, kModes[channels]) != AACENC_OK ||
      aacEncoder_SetParam(encoder, AACENC_CHANNELORDER, 1) != AACENC_OK ||
      aacEncoder_SetParam(encoder, AACENC_BITRATE, static_cast<UINT>(bitrate)) != AACENC_OK ||
      aacEncoder_SetParam(encoder, AACENC_TRANSMUX, TT_MP4_ADTS) != AACENC_OK ||
      aacEncEncode(encoder, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) {
    aacEncClose(&encoder);
    return frames;
  }
  const std::vector<int16_t> tone = testing_audio::Sine(rate, channels, 1024, 440);
  std::vector<uint8_t> bitstream(8192);
  // The encoder may return no bytes for a call while it fills its delay, so frames are counted
  // rather than calls. The limit of 20 calls per wanted frame ends the loop if output never comes.
  for (int calls = 0; calls < 20 * count && static_cast<int>(frames.size()) < count; ++calls) {
    void* in_buf = const_cast<int16_t*>(tone.data());
    // The buffer size is in bytes, at two per sample, while the input arguments below count
    // samples over all channels: for six channels 6,144 samples in 12,288 bytes.
    INT in_id = IN_AUDIO_DATA, in_size = static_cast<INT>(tone.size() * 2), in_el = 2;
    AACENC_BufDesc in_desc = {1, &in_buf, &in_id, &in_size, &in_el};
    void* out_buf = bitstream.data();
    INT out_id = OUT_BITSTREAM_DATA, out_size = static_cast<INT>(bitstream.size()), out_el = 1;
    AACENC_BufDesc out_desc = {1, &out_buf, &out_id, &out_size, &out_el};
    AACENC_InArgs in_args = {static_cast<INT>(tone.size()), 0};
    AACENC_OutArgs out_args = {};
    if (aacEncEncode(encoder, &in_desc, &out_desc, &in_args, &out_args) != AACENC_OK) break;
    if (out_args.numOutBytes > 0) frames.emplace_back(bitstream.begin(), bitstream.begin() + out_args.numOutBytes);
  }
  aacEncClose(&encoder);
  return frames;
}

// Decodes one ADTS frame with a decoder of the test's own (the row's
// decoder takes only frames of its row): samples per channel, or -1.
int DecodeAnyFrame(HANDLE_AACDECODER decoder, const uint8_t* frame, int length, std::vector<int16_t>* out) {
  UCHAR* buffers[1] = {const_cast<UCHAR*>(frame)};
  const UINT sizes[1] = {static_cast<UINT>(length)};
  UINT left = sizes[0];
  // Bytes left over mean that the decoder did not take the whole frame, which counts as a failure
  // just like an error code.
  if (aacDecoder_Fill(decoder, buffers, sizes, &left) != AAC_DEC_OK || left != 0) return -1;
  if (aacDecoder_DecodeFrame(decoder, out->data(), static_cast<INT>(out->size()), 0) != AAC_DEC_OK) return -1;
  const CStreamInfo* info = aacDecoder_GetStreamInfo(decoder);
  // The frame size is per channel, so the caller multiplies it by the channel count to get the
  // samples written to `out`.
  return info == nullptr ? -1 : info->frameSize;
}

TEST_F(ACMAACTest, EachOfOneToSixChannelsCarriesItsOwnTone) {
  // A tone per channel; the fourth of six is the low-frequency channel.
  const double kHz[6] = {440, 660, 880, 60, 1320, 1540};
  for (int channels = 1; channels <= 6; ++channels) {
    SCOPED_TRACE(channels);
    ACMAAC aac(ACMCodecDB::kAAC);
    params_.codec_inst.channels = channels;
    // The bit rate grows with the channel count, which keeps 16,000 bit/s for each channel, up to
    // 96,000 for six.
    params_.codec_inst.rate = 16000 * channels;
    ASSERT_EQ(0, aac.InitEncoder(&params_, true));
    HANDLE_AACDECODER decoder = aacDecoder_Open(TT_MP4_ADTS, 1);
    ASSERT_NE(nullptr, decoder);
    const int blocks = 100;
    std::vector<std::vector<int16_t>> tones;
    for (int c = 0; c < channels; ++c) tones.push_back(testing_audio::Sine(16000, 1, 160 * blocks, kHz[c]));
    std::vector<int16_t> decoded;
    std::vector<int16_t> out(kNetEqMaxDecodedSamples);
    for (int b = 0; b < blocks; ++b) {
      std::vector<int16_t> block(160 * channels);
      for (int i = 0; i < 160; ++i) {
        // Interleaves the tones: with two channels, sample 3 of channel 1 goes to index 3 * 2 + 1
        // = 7.
        for (int c = 0; c < channels; ++c) block[i * channels + c] = tones[c][160 * b + i];
      }
      ASSERT_EQ(0, aac.Add10MsData(160 * b, block.data(), 160, static_cast<uint8_t>(channels)));
      int16_t length = 0;
      uint32_t timestamp = 0;
      WebRtcACMEncodingType type;
      ASSERT_GE(aac.Encode(bitstream_, &length, &timestamp, &type), 0);
      // A block adds only 160 of the 1,024 samples a frame needs, so most calls encode nothing and
      // report length 0.
      if (length == 0) continue;
      ASSERT_EQ(1024, DecodeAnyFrame(decoder, bitstream_, length, &out));
      decoded.insert(decoded.end(), out.begin(), out.begin() + 1024 * channels);
    }
    aacDecoder_Close(decoder);
    // 100 blocks give 15 whole frames. Eight are enough for the measurement below, which starts at
    // sample 2,048 to leave out the codec's start-up and needs 4,096 samples from there.
    ASSERT_GE(static_cast<int>(decoded.size()), 8 * 1024 * channels);
    for (int c = 0; c < channels; ++c) {
      SCOPED_TRACE(testing::Message() << "channel " << c);
      const std::vector<int16_t> got = testing_audio::Channel(decoded, channels, c);
      // The channel's own tone at about its level, no other channel's.
      for (int other = 0; other < channels; ++other) {
        const double amplitude = testing_audio::ToneAmplitude(got, 2048, 4096, 16000, kHz[other]);
        if (other == c) {
          EXPECT_GT(amplitude, 8000 * 0.5) << kHz[other];
        } else {
          EXPECT_LT(amplitude, 8000 * 0.1) << kHz[other];
        }
      }
    }
  }
}

// The row's decoder plays what it decodes as 16 kHz mono: a frame of
// another channel count or rate is refused, and it writes at most 3,840
// samples. It took every frame, so a stereo frame played its two channels
// one after the other as mono and a 48 kHz frame three times slow, and a
// six-channel frame wrote 6,144 samples.
TEST_F(ACMAACTest, TheRowsDecoderTakesOnlyFramesOfItsRow) {
  // Only the first case matches the row in both rate and channel count. The others differ in one
  // of them, so each check in the decode function is met on its own.
  struct Case {
    const char* name;
    int channels;
    int rate;
    int bitrate;
    int result;
  } cases[] = {
      {"16 kHz mono", 1, 16000, 25600, 1024},  {"16 kHz stereo", 2, 16000, 51200, -1},
      {"48 kHz mono", 1, 48000, 64000, -1},    {"8 kHz mono", 1, 8000, 16000, -1},
      {"16 kHz, six channels", 6, 16000, 96000, -1},
  };
  // A value other than zero, so that silence written past the limit is noticed too.
  constexpr int16_t kUntouched = 0x5a5a;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ACMAAC receiver(ACMCodecDB::kAAC);
    ASSERT_EQ(0, receiver.InitDecoder(&params_, true));
    WebRtcNetEQ_CodecDef def;
    ASSERT_EQ(0, receiver.CodecDef(def, params_.codec_inst));
    const std::vector<std::vector<uint8_t>> frames = AdtsFrames(c.channels, c.rate, c.bitrate, 3);
    ASSERT_EQ(3u, frames.size());
    for (const std::vector<uint8_t>& frame : frames) {
      std::vector<int16_t> out(kNetEqMaxDecodedSamples, kUntouched);
      int16_t speech = 0;
      EXPECT_EQ(c.result, def.funcDecode(def.codec_state, frame.data(), static_cast<int16_t>(frame.size()), out.data(),
                                         &speech));
      // Checked for refused frames as well: a six-channel frame decodes to 6 * 1,024 = 6,144
      // samples, more than the 3,840 the decode function may write.
      for (size_t i = kAacDecodedSamples; i < out.size(); ++i) {
        if (out[i] != kUntouched) {
          ADD_FAILURE() << "sample " << i << " written";
          break;
        }
      }
    }
  }
}

TEST_F(ACMAACTest, BitRateChangeWaitsForTheNextInitialisation) {
  ASSERT_EQ(0, aac_.InitEncoder(&params_, true));
  EXPECT_EQ(25600u, aac_.RunningBitrateForTesting());
  ASSERT_EQ(0, aac_.SetBitRate(32000));
  EXPECT_EQ(25600u, aac_.RunningBitrateForTesting());
  WebRtcACMCodecParams saved;
  ASSERT_EQ(0, aac_.EncoderParams(&saved));
  EXPECT_EQ(32000, saved.codec_inst.rate);
  // Resetting initialises the encoder again from the saved parameters, and only then does the
  // stored 32,000 bit/s take effect.
  ASSERT_EQ(0, aac_.ResetEncoder());
  EXPECT_EQ(32000u, aac_.RunningBitrateForTesting());
}

TEST_F(ACMAACTest, RegistrationNeedsAnInitialisedDecoderAndDecodingADecoder) {
  WebRtcNetEQ_CodecDef def;
  // CodecDef hands out a pointer to the decoder state, so it refuses until InitDecoder has
  // succeeded.
  EXPECT_EQ(-1, aac_.CodecDef(def, params_.codec_inst));
  EXPECT_TRUE(Logged("CodeDef: decoder not initialized for AAC"));
  ASSERT_EQ(0, aac_.InitDecoder(&params_, true));
  ASSERT_EQ(0, aac_.CodecDef(def, params_.codec_inst));
  EXPECT_EQ(kDecoderAAC, def.codec);
  EXPECT_EQ(125, def.payloadType);
  EXPECT_EQ(16000, def.codec_fs);
  EXPECT_EQ(&WebRtcNetEQ_FuncDecode_AAC, def.funcDecode);
  EXPECT_EQ(nullptr, def.funcDecodePLC);
  EXPECT_EQ(nullptr, def.funcDecodeRCU);
  EXPECT_NE(nullptr, def.codec_state);
  // Without a decoder (a failed open) decoding gives no samples.
  std::vector<int16_t> out(kNetEqMaxDecodedSamples);
  int16_t type = 0;
  const uint8_t frame[] = {0xFF, 0xF1, 0x60, 0x40, 0x10, 0x1F, 0xFC, 0x00};
  // With a null state the result is -1 whatever the frame contains. The second call has a working
  // decoder but bytes that are no ADTS frame, and ends the same way.
  EXPECT_EQ(-1, WebRtcNetEQ_FuncDecode_AAC(nullptr, frame, sizeof(frame), out.data(), &type));
  const uint8_t garbage[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(-1, def.funcDecode(def.codec_state, garbage, sizeof(garbage), out.data(), &type));
}

TEST_F(ACMAACTest, ToneRoundTripCorrelatesAfterTheEncoderDelayAndFfprobeReadsTheStream) {
  ASSERT_EQ(0, aac_.InitEncoder(&params_, true));
  ASSERT_EQ(0, aac_.InitDecoder(&params_, true));
  WebRtcNetEQ_CodecDef def;
  ASSERT_EQ(0, aac_.CodecDef(def, params_.codec_inst));
  const int blocks = 200;
  const std::vector<int16_t> tone = testing_audio::Sine(16000, 1, 160 * blocks, 440);
  std::vector<int16_t> decoded;
  std::vector<uint8_t> adts;
  std::vector<int16_t> out(kNetEqMaxDecodedSamples);
  int frames = 0;
  for (int b = 0; b < blocks; ++b) {
    ASSERT_EQ(0, aac_.Add10MsData(1000 + 160 * b, tone.data() + 160 * b, 160, 1));
    int16_t length = 0;
    uint32_t timestamp = 0;
    WebRtcACMEncodingType type;
    ASSERT_GE(aac_.Encode(bitstream_, &length, &timestamp, &type), 0);
    if (length == 0) continue;
    ++frames;
    EXPECT_EQ(kActiveNormalEncoded, type);
    adts.insert(adts.end(), bitstream_, bitstream_ + length);
    int16_t speech = 0;
    ASSERT_EQ(1024, def.funcDecode(def.codec_state, bitstream_, length, out.data(), &speech));
    EXPECT_EQ(1, speech);
    decoded.insert(decoded.end(), out.begin(), out.begin() + 1024);
  }
  // 200 blocks are 32,000 samples, which make 31 whole frames; the remaining 256 samples stay in
  // the input buffer.
  EXPECT_EQ(160 * blocks / 1024, frames);
  // The decoded tone lags the source by the encoder's delay (a pure tone
  // correlates at many lags: look only around that one).
  const int delay = aac_.EncoderDelayForTesting();
  ASSERT_GT(delay, 0);
  ASSERT_GT(static_cast<int>(decoded.size()), delay + 16000);
  // Starting 8 samples before the expected delay puts the true position in the middle of the
  // 16-sample search. A period of 440 Hz at 16 kHz is about 36 samples, so the search cannot reach
  // a neighbouring peak. The failure text subtracts the 8 again to show the deviation from the
  // encoder's delay.
  const std::vector<int16_t> shifted(decoded.begin() + delay - 8, decoded.end());
  int lag = -1;
  EXPECT_GT(testing_audio::BestCorrelation(tone, shifted, 8000, 8000, 16, &lag), 0.9) << "lag " << lag - 8;

  const testing_temp::TempDir dir("acm_aac_test");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Join("tone.aac");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(adts.size(), fwrite(adts.data(), 1, adts.size(), f));
  fclose(f);
  const std::string command = "ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels "
                              "-of default=noprint_wrappers=1 '" + path + "' 2>&1";
  // Needs ffprobe on the search path. Its error output is merged into the report, so a failing
  // assertion shows the reason.
  FILE* probe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, probe);
  std::string report;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), probe) != nullptr) report += buffer;
  EXPECT_EQ(0, pclose(probe)) << report;
  EXPECT_NE(std::string::npos, report.find("codec_name=aac")) << report;
  EXPECT_NE(std::string::npos, report.find("profile=LC")) << report;
  EXPECT_NE(std::string::npos, report.find("sample_rate=16000")) << report;
  EXPECT_NE(std::string::npos, report.find("channels=1")) << report;
}

}  // namespace
}  // namespace webrtc
