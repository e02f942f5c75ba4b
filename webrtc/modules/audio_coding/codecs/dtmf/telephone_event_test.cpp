/*
 * Checks the telephone-event block format and the DTMF tones from both ends. The first test writes
 * two events, compares the exact bytes, parses them back and then tries inputs that must be
 * refused. The second plays events through a tone generator and measures the amplitude at the
 * keypad frequencies, so a wrong pair or level shows up without comparing samples.
 */
#include "webrtc/modules/audio_coding/codecs/dtmf/telephone_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/audio/audio_signal.h"

namespace webrtc {
namespace {

const int kLow[] = {697, 770, 852, 941};     // keypad rows
const int kHigh[] = {1209, 1336, 1477, 1633};  // keypad columns
// Laid out row by row, four keys to a row, so index / 4 picks from kLow and index % 4 from kHigh.
const char kKeypad[] = "123A456B789C*0#D";
// Indexed by event number: event 10 is '*', event 12 is 'A'.
const char kEventLabels[] = "0123456789*#ABCD";

TEST(TelephoneEventTest, EventBlocksBothWays) {
  // Digit 9, ended, at -10 dBm0, 1600 units long; then '#' still going.
  TelephoneEvent events[2];
  // Encodes as 09 8A 06 40: 0x8A is the end bit 0x80 plus volume 10, and 1600 is 0x0640, high byte
  // first.
  events[0] = {9, true, 10, 1600};
  events[1] = {11, false, 63, 0xFFFF};
  uint8_t out[8];
  ASSERT_EQ(8, WriteTelephoneEvents(events, 2, out, sizeof(out)));
  EXPECT_EQ(std::vector<uint8_t>({0x09, 0x8A, 0x06, 0x40, 0x0B, 0x3F, 0xFF, 0xFF}), std::vector<uint8_t>(out, out + 8));
  EXPECT_EQ(0, WriteTelephoneEvents(events, 2, out, 7));
  // The volume has six bits, so 63 is the largest that fits.
  TelephoneEvent loud = {1, false, 64, 0};
  EXPECT_EQ(0, WriteTelephoneEvents(&loud, 1, out, sizeof(out)));

  TelephoneEvent parsed[2];
  ASSERT_EQ(2, ParseTelephoneEvents(out, 8, parsed, 2));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].event, parsed[i].event);
    EXPECT_EQ(events[i].end, parsed[i].end);
    EXPECT_EQ(events[i].volume, parsed[i].volume);
    EXPECT_EQ(events[i].duration, parsed[i].duration);
  }
  // The reserved bit is ignored.
  const uint8_t reserved[] = {0x05, 0xCA, 0x00, 0xA0};
  // 0xCA is end (0x80), reserved (0x40) and volume 10; 0x00A0 is 160.
  ASSERT_EQ(1, ParseTelephoneEvents(reserved, 4, parsed, 2));
  EXPECT_TRUE(parsed[0].end);
  EXPECT_EQ(10, parsed[0].volume);
  EXPECT_EQ(160, parsed[0].duration);

  struct Case {
    const char* name;
    int length, max_events;
  } bad[] = {{"empty", 0, 2}, {"cut block", 3, 2}, {"block and a byte", 5, 2}, {"more than room", 8, 1}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, ParseTelephoneEvents(out, c.length, parsed, c.max_events));
  }
}

TEST(TelephoneEventTest, TonePairOfEachEventAtItsVolume) {
  const int rate = 8000;
  for (int event = 0; event < kDtmfEvents; ++event) {
    SCOPED_TRACE(event);
    DtmfToneGenerator tone;
    ASSERT_TRUE(tone.Init(rate, event, 10));
    std::vector<int16_t> out(1600);
    tone.Generate(out.data(), 700);
    tone.Generate(out.data() + 700, 900);  // continues the phase
    // Event 9 is '9', at keypad index 10: row 2 and column 2, so 852 and 1477 Hz.
    const int key = static_cast<int>(std::string(kKeypad).find(kEventLabels[event]));
    const int low = kLow[key / 4];
    const int high = kHigh[key % 4];
    // Each sine at the pair's RMS: 16085 at 0 dBm0, 10 dB lower here.
    const double amplitude = 16085 * std::pow(10.0, -0.5);
    // The expected amplitude is about 5086, and every other keypad frequency must stay below 5% of
    // it.
    for (int hz : kLow) {
      const double a = testing_audio::ToneAmplitude(out, 0, 1600, rate, hz);
      if (hz == low) EXPECT_NEAR(amplitude, a, amplitude * 0.05) << hz;
      else EXPECT_LT(a, amplitude * 0.05) << hz;
    }
    for (int hz : kHigh) {
      const double a = testing_audio::ToneAmplitude(out, 0, 1600, rate, hz);
      if (hz == high) EXPECT_NEAR(amplitude, a, amplitude * 0.05) << hz;
      else EXPECT_LT(a, amplitude * 0.05) << hz;
    }
  }
  // Events that are not DTMF digits and volumes out of range give no tone.
  DtmfToneGenerator tone;
  EXPECT_FALSE(tone.Init(rate, 16, 10));
  EXPECT_FALSE(tone.Init(rate, 1, 64));
  EXPECT_FALSE(tone.initialized());
  // Filled with ones, so the zeros expected below prove that Generate writes silence and does not
  // leave the buffer alone.
  std::vector<int16_t> out(80, 1);
  tone.Generate(out.data(), 80);
  EXPECT_EQ(std::vector<int16_t>(80, 0), out);
  // The loudest pair stays inside the 16-bit range.
  ASSERT_TRUE(tone.Init(48000, 15, 0));
  std::vector<int16_t> loud(4800);
  tone.Generate(loud.data(), 4800);
  int peak = 0;
  for (int16_t s : loud) peak = std::max(peak, std::abs(static_cast<int>(s)));
  // Two sines of 16085 can add up to 32170 at most, just under 32767.
  EXPECT_GT(peak, 30000);
  EXPECT_LE(peak, 32767);
}

}  // namespace
}  // namespace webrtc
