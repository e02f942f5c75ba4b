/*
 * Checks the sample codecs against fixed G.711 codes, by round trips over the 256 code values, and
 * by byte order and length checks for the buffer functions. The round trips start from codes
 * because decoding a code and encoding it again must be exact, whereas samples only come back
 * approximately.
 */
#include "webrtc/modules/audio_coding/codecs/pcm/pcm.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace webrtc {
namespace {

TEST(PcmTest, KnownG711Codes) {
  struct Case {
    int16_t sample;
    uint8_t mu;
    uint8_t a;
  } cases[] = {{0, 0xFF, 0xD5}, {-1, 0x7F, 0x55}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A}, {1000, 0xCE, 0xFA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(c.mu, LinearToMuLaw(c.sample));
    EXPECT_EQ(c.a, LinearToALaw(c.sample));
  }
}

TEST(PcmTest, EveryCodeRoundTripsAndLinearErrorStaysWithinTheStep) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const uint8_t c = static_cast<uint8_t>(code);
    // 0x7F and 0xFF are both zero in mu-law; everything else is unique.
    if (c != 0x7F) {
      // 0x7F is left out because it decodes to 0, which encodes as 0xFF.
      EXPECT_EQ(c, LinearToMuLaw(MuLawToLinear(c)));
    }
    EXPECT_EQ(c, LinearToALaw(ALawToLinear(c)));
  }
  // The counter is an int, so it can pass 32767 and end the loop.
  for (int s = -32768; s <= 32767; s += 7) {
    const int16_t x = static_cast<int16_t>(s);
    // G.711 steps grow with the level, so the tolerance does too: 1000 allows 62 + 16 = 78, and
    // mu-law returns 988.
    const int tolerance = std::abs(s) / 16 + 16;
    ASSERT_LE(std::abs(MuLawToLinear(LinearToMuLaw(x)) - s), tolerance) << s;
    ASSERT_LE(std::abs(ALawToLinear(LinearToALaw(x)) - s), tolerance) << s;
  }
}

TEST(PcmTest, Linear16IsBigEndianAndOddLengthsFail) {
  const int16_t in[] = {0x0102, -2};
  uint8_t out[4];
  EXPECT_EQ(4, PcmEncode(PcmLaw::kLinear16, in, 2, out));
  EXPECT_EQ(0x01, out[0]);
  EXPECT_EQ(0x02, out[1]);
  EXPECT_EQ(0xFF, out[2]);
  EXPECT_EQ(0xFE, out[3]);
  int16_t back[4];
  EXPECT_EQ(2, PcmDecode(PcmLaw::kLinear16, out, 4, back));
  EXPECT_EQ(in[0], back[0]);
  EXPECT_EQ(in[1], back[1]);
  // Three bytes cannot hold whole 16-bit samples, but the same length is valid for A-law below.
  EXPECT_EQ(-1, PcmDecode(PcmLaw::kLinear16, out, 3, back));
  EXPECT_EQ(-1, PcmDecode(PcmLaw::kMuLaw, out, -1, back));
  EXPECT_EQ(3, PcmDecode(PcmLaw::kALaw, out, 3, back));
}

}  // namespace
}  // namespace webrtc
