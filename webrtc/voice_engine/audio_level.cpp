/*
 * Tracks the peak magnitude of a stream and publishes a table level on every tenth call; only the
 * level is atomic, so readers never touch the peak.
 */
#include "webrtc/voice_engine/audio_level.h"

#include <cstdlib>

namespace webrtc {
namespace VOE {
namespace {

// Peak / 1000 -> level.
const uint32_t kLevels[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                              7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

}  // namespace

void AudioLevel::ComputeLevel(const int16_t* samples, int count) {
  for (int i = 0; i < count; ++i) {
    const int magnitude = std::abs(static_cast<int>(samples[i]));
    if (magnitude > abs_max_) abs_max_ = magnitude;
  }
  if (++frames_ < 10) return;
  frames_ = 0;
  int position = abs_max_ / 1000;
  if (position == 0 && abs_max_ > 250) position = 1;
  if (position > 32) position = 32;
  level_.store(kLevels[position]);
  // A quarter of the peak carries over: 12000 gives level 6, then in silence 3000 gives 3, 750
  // gives 1 and 187 gives 0.
  abs_max_ >>= 2;
}

void AudioLevel::Clear() {
  abs_max_ = 0;
  frames_ = 0;
  level_.store(0);
}

}  // namespace VOE
}  // namespace webrtc
