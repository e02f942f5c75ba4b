/*
 * Checks the SID byte format, the level scale, the encoder and generator as a pair, and the
 * voice-activity detector. The main test sends synthetic low-pass noise through Encode, ParseSid,
 * Update and Generate. The generated samples cannot match the input one by one, so it compares
 * level and neighbour correlation instead. Inputs come from fixed seeds or formulas, which makes
 * the runs repeatable.
 */
#include "webrtc/modules/audio_coding/codecs/cng/cng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "webrtc/modules/audio_coding/codecs/cng/vad.h"

namespace webrtc {
namespace {

// Noise with a falling spectrum (a one-pole low-pass over white noise) at
// roughly `rms`.
std::vector<int16_t> LowPassNoise(int count, double rms, uint32_t seed = 7) {
  std::vector<int16_t> out(count);
  double y = 0;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Uniform noise has an RMS of 0.577 of its peak and the 0.9 pole raises it by 1 / sqrt(1 -
    // 0.81) = 2.29, so 0.75 brings the product to about 0.99 of `rms`.
    const double white = (static_cast<int32_t>(seed) / 2147483648.0) * rms * 0.75;
    y = 0.9 * y + white;
    out[i] = static_cast<int16_t>(std::lround(y));
  }
  return out;
}

// Autocorrelation at lag 1 over lag 0.
double NeighbourCorrelation(const std::vector<int16_t>& s) {
  // Both sums start at index 1 and so have the same number of terms. The result is near 0 for
  // white noise and near 0.9 for LowPassNoise.
  double r0 = 0, r1 = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    r0 += static_cast<double>(s[i]) * s[i];
    r1 += static_cast<double>(s[i]) * s[i - 1];
  }
  return r1 / r0;
}

TEST(CngTest, SidFramesBothWays) {
  // Level byte, then one byte per reflection coefficient.
  SidFrame sid;
  sid.level_dbov = 40;
  sid.order = 2;
  sid.reflection[0] = 191;  // +0.5
  sid.reflection[1] = 63;   // -0.5
  uint8_t out[kCngMaxSidBytes];
  ASSERT_EQ(3, WriteSid(sid, out, sizeof(out)));
  EXPECT_EQ(std::vector<uint8_t>({0x28, 0xBF, 0x3F}), std::vector<uint8_t>(out, out + 3));
  // Two coefficients need 3 bytes, so a capacity of 2 is refused.
  EXPECT_EQ(0, WriteSid(sid, out, 2));

  // 0xA8 without its top bit is 0x28, level 40. The 20-byte payload offers 19 coefficients, of
  // which 12 are kept.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    int level, order;
  } cases[] = {
      {"level only", {0x7F}, true, 127, 0},
      {"unused top bit", {0xA8, 0xBF, 0x3F}, true, 40, 2},
      {"more coefficients than kept", std::vector<uint8_t>(20, 0x10), true, 16, kCngMaxOrder},
      {"empty", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SidFrame parsed;
    ASSERT_EQ(c.ok, ParseSid(c.bytes.data(), static_cast<int>(c.bytes.size()), &parsed));
    // A refused payload leaves nothing parsed to compare.
    if (!c.ok) continue;
    EXPECT_EQ(c.level, parsed.level_dbov);
    EXPECT_EQ(c.order, parsed.order);
    for (int i = 0; i < parsed.order; ++i) EXPECT_EQ(c.bytes[i + 1], parsed.reflection[i]);
  }
}

// 3277 is a tenth of full scale and so 20 dB down, 328 a hundredth and 40 dB down. Amplitude 1 is
// 90.3 dB down and rounds to 90, while 0 takes the special case for silence.
TEST(CngTest, LevelIsBelowFullScale) {
  struct Case {
    int16_t amplitude;
    int level;
  } cases[] = {{32767, 0}, {3277, 20}, {328, 40}, {1, 90}, {0, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amplitude);
    // A square wave: its RMS is its amplitude.
    std::vector<int16_t> square(160);
    for (size_t i = 0; i < square.size(); ++i) square[i] = static_cast<int16_t>(i % 2 ? c.amplitude : -c.amplitude);
    EXPECT_EQ(c.level, LevelDbov(square.data(), 160));
  }
}

TEST(CngTest, SidCadenceAndNoiseOfTheSameLevelAndShape) {
  // Order 8 makes each SID 9 bytes long.
  ComfortNoiseEncoder encoder(16000, 100, 8);
  const std::vector<int16_t> noise = LowPassNoise(16000, 300);
  uint8_t sid[kCngMaxSidBytes];
  std::vector<int> sent_at;
  int last = 0;
  for (int call = 0; call < 50; ++call) {  // 20 ms each
    // Fifty calls of 320 samples use up the whole second of noise. The first is forced, and from
    // then on a SID is due after five calls of 20 ms.
    const int n = encoder.Encode(noise.data() + 320 * call, 320, call == 0, sid);
    if (n > 0) {
      EXPECT_EQ(9, n);
      sent_at.push_back(call);
      last = n;
    }
  }
  EXPECT_EQ(std::vector<int>({0, 5, 10, 15, 20, 25, 30, 35, 40, 45}), sent_at);

  SidFrame parsed;
  // The buffer still holds the SID of call 45, because later calls returned 0 without writing.
  ASSERT_TRUE(ParseSid(sid, last, &parsed));
  const int input_level = LevelDbov(noise.data(), static_cast<int>(noise.size()));
  // The SID level comes from a smoothed average weighted towards recent blocks and the input level
  // from the whole second, hence the tolerance of 1 dB.
  EXPECT_NEAR(input_level, parsed.level_dbov, 1);
  ComfortNoiseGenerator generator;
  std::vector<int16_t> played(16000);
  // Before Update the generator has no parameters and must give silence.
  generator.Generate(played.data(), 160);
  EXPECT_EQ(std::vector<int16_t>(160, 0), std::vector<int16_t>(played.begin(), played.begin() + 160));
  generator.Update(parsed);
  generator.Generate(played.data(), static_cast<int>(played.size()));
  EXPECT_NEAR(input_level, LevelDbov(played.data(), static_cast<int>(played.size())), 1);
  // The shape: neighbouring samples correlate as strongly as in the input.
  EXPECT_NEAR(NeighbourCorrelation(noise), NeighbourCorrelation(played), 0.05);
  // Rules out the case where input and output agree only because both are nearly white.
  EXPECT_GT(NeighbourCorrelation(played), 0.8);

  // Digital silence gives the quietest level and a flat shape.
  ComfortNoiseEncoder quiet(8000, 100, 4);
  const std::vector<int16_t> zeros(80, 0);
  // Forced, because 10 ms of input alone would not reach the 100 ms interval. In the result the
  // first 127 is the level and the other four are reflection coefficients of 0.
  ASSERT_EQ(5, quiet.Encode(zeros.data(), 80, true, sid));
  EXPECT_EQ(std::vector<uint8_t>({127, 127, 127, 127, 127}), std::vector<uint8_t>(sid, sid + 5));
  generator.Reset();
  EXPECT_FALSE(generator.has_parameters());
}

TEST(VadTest, SpeechLevelsAndHangover) {
  VoiceActivityDetector vad;
  std::vector<int16_t> loud(160), quiet(160);
  for (int i = 0; i < 160; ++i) {
    // A sine of amplitude 8000 has an RMS of about 5657, near -15 dBov and well above the speech
    // threshold.
    loud[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
    quiet[i] = static_cast<int16_t>(i % 2 ? 30 : -30);  // -61 dBov
  }
  EXPECT_FALSE(vad.Process(quiet.data(), 160));
  EXPECT_TRUE(vad.Process(loud.data(), 160));
  // One loud block covers five quiet ones; the sixth is no longer speech.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(vad.Process(quiet.data(), 160)) << i;
  EXPECT_FALSE(vad.Process(quiet.data(), 160));
  EXPECT_TRUE(vad.Process(loud.data(), 160));
  // Without the reset, the loud block just before would still hold the decision at true.
  vad.Reset();
  EXPECT_FALSE(vad.Process(quiet.data(), 160));
}

}  // namespace
}  // namespace webrtc
