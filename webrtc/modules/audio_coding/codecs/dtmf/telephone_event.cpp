/*
 * Converts telephone events to and from their 4-byte blocks and synthesises the tone pair of a
 * DTMF event. The two conversions are stateless and mirror each other's bit layout, so a change to
 * one needs the same change in the other. The generator is separate: Init looks up the frequencies
 * and sets step, phase and amplitude, and Generate then advances the two phases sample by sample.
 */
#include "webrtc/modules/audio_coding/codecs/dtmf/telephone_event.h"

#include <cmath>

namespace webrtc {
namespace {

constexpr uint8_t kEndBit = 0x80;
constexpr uint8_t kVolumeMask = 0x3F;
constexpr double kTwoPi = 6.283185307179586;
// 0 dBm0: 3.17 dB below the RMS of a full-scale sine (23170).
constexpr double kZeroDbm0Rms = 16085.0;

// Row (low) and column (high) frequencies of events 0..15.
const struct {
  // Indexed directly by event number, so the order matters: event 5 is 770 Hz with 1336 Hz.
  int low, high;
} kTones[kDtmfEvents] = {
    {941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336}, {770, 1477}, {852, 1209},
    {852, 1336}, {852, 1477}, {941, 1209}, {941, 1477}, {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633},
};

}  // namespace

int WriteTelephoneEvents(const TelephoneEvent* events, int count, uint8_t* out, int capacity) {
  if (count <= 0 || capacity < count * kTelephoneEventBytes) return 0;
  // Volumes are checked in a pass of their own, so a bad one in a later event leaves no partly
  // written output.
  for (int i = 0; i < count; ++i) {
    if (events[i].volume > kTelephoneEventMaxVolume) return 0;
  }
  for (int i = 0; i < count; ++i) {
    uint8_t* p = out + i * kTelephoneEventBytes;
    p[0] = events[i].event;
    // An ended event at volume 10 gives 0x8A. A volume above 63 would spill into the two upper
    // bits, which is why it was refused above.
    p[1] = static_cast<uint8_t>((events[i].end ? kEndBit : 0) | events[i].volume);
    // High byte first: a duration of 800 (0x0320) is written as 03 20.
    p[2] = static_cast<uint8_t>(events[i].duration >> 8);
    p[3] = static_cast<uint8_t>(events[i].duration);
  }
  return count * kTelephoneEventBytes;
}

int ParseTelephoneEvents(const uint8_t* payload, int length, TelephoneEvent* events, int max_events) {
  // Length and count are both checked before the loop, so on -1 `events` is untouched.
  if (payload == nullptr || length <= 0 || length % kTelephoneEventBytes != 0) return -1;
  const int count = length / kTelephoneEventBytes;
  if (count > max_events) return -1;
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = payload + i * kTelephoneEventBytes;
    events[i].event = p[0];
    events[i].end = (p[1] & kEndBit) != 0;  // the reserved bit beside it is ignored
    events[i].volume = p[1] & kVolumeMask;
    events[i].duration = static_cast<uint16_t>(p[2] << 8 | p[3]);
  }
  return count;
}

bool DtmfToneGenerator::Init(int sample_rate_hz, int event, int volume) {
  // Cleared first, so a failed Init silences a generator that was playing an earlier tone.
  initialized_ = false;
  if (sample_rate_hz <= 0 || event < 0 || event >= kDtmfEvents || volume < 0 || volume > kTelephoneEventMaxVolume) {
    return false;
  }
  // Phase advance per sample: 770 Hz at 8000 Hz is about 0.605 radians.
  step_low_ = kTwoPi * kTones[event].low / sample_rate_hz;
  step_high_ = kTwoPi * kTones[event].high / sample_rate_hz;
  phase_low_ = phase_high_ = 0;
  // Two sines of amplitude A carry a power of A^2: A is the pair's RMS.
  amplitude_ = kZeroDbm0Rms * std::pow(10.0, -volume / 20.0);
  initialized_ = true;
  return true;
}

void DtmfToneGenerator::Generate(int16_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    if (!initialized_) {
      out[i] = 0;
      continue;
    }
    // At volume 0 the two sines peak at no more than 2 * 16085 = 32170, which fits int16_t without
    // clamping.
    out[i] = static_cast<int16_t>(std::lround(amplitude_ * (std::sin(phase_low_) + std::sin(phase_high_))));
    // Wrapping at a full turn leaves the sine unchanged and stops the phase from growing and
    // losing precision on long tones.
    phase_low_ = std::fmod(phase_low_ + step_low_, kTwoPi);
    phase_high_ = std::fmod(phase_high_ + step_high_, kTwoPi);
  }
}

}  // namespace webrtc
