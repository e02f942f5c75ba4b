/*
 * Runs the G.722 wrapper on a 1 kHz tone and checks what comes back. The fixture gives each test a
 * fresh encoder and decoder, and EncodeTone supplies the same one-second stream to the tests that
 * need one. That stream is decoded once by the wrapper itself and once by ffmpeg, so an error
 * shared by our encoder and decoder would still be noticed.
 */
#include "webrtc/modules/audio_coding/codecs/g722/g722_interface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/audio/audio_signal.h"
#include "testing/temp_dir/temp_dir.h"

namespace webrtc {
namespace {

class G722Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, WebRtcG722_CreateEncoder(&enc_));
    ASSERT_EQ(0, WebRtcG722_CreateDecoder(&dec_));
  }
  void TearDown() override {
    EXPECT_EQ(0, WebRtcG722_FreeEncoder(enc_));
    EXPECT_EQ(0, WebRtcG722_FreeDecoder(dec_));
  }
  // One second of a 1 kHz tone, encoded 20 ms at a time.
  std::vector<uint8_t> EncodeTone(std::vector<int16_t>* tone) {
    *tone = testing_audio::Sine(16000, 1, 16000, 1000, 8000);
    std::vector<uint8_t> bytes(8000);
    // 50 frames of 320 samples cover the 16000 samples, and 160 bytes from each fill the 8000
    // bytes exactly.
    for (int f = 0; f < 50; ++f) {
      EXPECT_EQ(160, WebRtcG722_Encode(enc_, tone->data() + 320 * f, 320, bytes.data() + 160 * f));
    }
    return bytes;
  }
  G722EncInst* enc_ = nullptr;
  G722DecInst* dec_ = nullptr;
};

TEST_F(G722Test, ToneRoundTripKeepsItsShapeAndLevel) {
  std::vector<int16_t> tone;
  const std::vector<uint8_t> bytes = EncodeTone(&tone);
  std::vector<int16_t> decoded(16000);
  int16_t type = 0;
  for (int f = 0; f < 50; ++f) {
    ASSERT_EQ(320, WebRtcG722_Decode(dec_, bytes.data() + 160 * f, 160, decoded.data() + 320 * f, &type));
    EXPECT_EQ(1, type);
  }
  // The decoded samples are not identical because the codec is lossy, so shape and level are
  // compared instead, the level within 5% of 8000.
  EXPECT_GT(testing_audio::BestCorrelation(tone, decoded, 1600, 8000, 64), 0.99);
  EXPECT_NEAR(8000, testing_audio::ToneAmplitude(decoded, 1600, 8000, 16000, 1000), 400);

  // A reset encoder gives the same bytes again.
  ASSERT_EQ(0, WebRtcG722_EncoderInit(enc_));
  std::vector<int16_t> again;
  // G.722 adapts to past input, so equal bytes show that nothing of the first run was left in the
  // state.
  EXPECT_EQ(bytes, EncodeTone(&again));
}

TEST_F(G722Test, RefusesOddCountsAndMissingInstances) {
  int16_t samples[4] = {1, 2, 3, 4};
  uint8_t bytes[2];
  int16_t type = 0;
  EXPECT_EQ(-1, WebRtcG722_Encode(enc_, samples, 3, bytes));
  EXPECT_EQ(-1, WebRtcG722_Encode(nullptr, samples, 4, bytes));
  EXPECT_EQ(-1, WebRtcG722_Decode(nullptr, bytes, 2, samples, &type));
  EXPECT_EQ(-1, WebRtcG722_EncoderInit(nullptr));
  EXPECT_EQ(-1, WebRtcG722_DecoderInit(nullptr));
  EXPECT_EQ(-1, WebRtcG722_CreateEncoder(nullptr));
  EXPECT_EQ(-1, WebRtcG722_FreeDecoder(nullptr));
  // Zero samples are a valid even count and give zero bytes, not an error.
  EXPECT_EQ(0, WebRtcG722_Encode(enc_, samples, 0, bytes));
  EXPECT_EQ(4, WebRtcG722_Decode(dec_, bytes, 2, samples, &type));
}

// An independent decoder: ffmpeg reads the bytes back to the input tone.
TEST_F(G722Test, FfmpegDecodesTheStreamToTheTone) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  std::vector<int16_t> tone;
  const std::vector<uint8_t> bytes = EncodeTone(&tone);
  const testing_temp::TempDir dir("g722_test");
  ASSERT_TRUE(dir.ok());
  const std::string in = dir.Join("tone.g722");
  const std::string out = dir.Join("tone.raw");
  FILE* f = fopen(in.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f));
  // Closing flushes the buffered bytes, which must be on disk before ffmpeg opens the file.
  fclose(f);
  const std::string command =
      "ffmpeg -nostdin -v error -f g722 -i '" + in + "' -f s16le -acodec pcm_s16le -ac 1 -ar 16000 '" + out + "'";
  ASSERT_EQ(0, std::system(command.c_str()));
  // Larger than the 16000 samples expected; the resize below cuts it to what was really read.
  std::vector<int16_t> decoded(20000);
  f = fopen(out.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  decoded.resize(fread(decoded.data(), sizeof(int16_t), decoded.size(), f));
  fclose(f);
  // Leaves room for an output somewhat shorter than the input, while still covering the stretch
  // measured below.
  ASSERT_GE(decoded.size(), 15000u);
  EXPECT_GT(testing_audio::BestCorrelation(tone, decoded, 1600, 8000, 64), 0.99);
  EXPECT_NEAR(8000, testing_audio::ToneAmplitude(decoded, 1600, 8000, 16000, 1000), 400);
}

}  // namespace
}  // namespace webrtc
