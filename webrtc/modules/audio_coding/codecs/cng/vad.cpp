/*
 * Decides speech per block by comparing LevelDbov with a fixed threshold; the only state is a
 * countdown that loud blocks refill and quiet ones use up.
 */
#include "webrtc/modules/audio_coding/codecs/cng/vad.h"

#include "webrtc/modules/audio_coding/codecs/cng/cng.h"

namespace webrtc {
namespace {

constexpr int kSpeechBelowDbov = 50;  // louder than -50 dBov
constexpr int kHangoverBlocks = 5;

}  // namespace

bool VoiceActivityDetector::Process(const int16_t* samples, int count) {
  // Smaller numbers are louder: a rounded level of 49 is speech, 50 is not.
  if (LevelDbov(samples, count) < kSpeechBelowDbov) {
    hangover_ = kHangoverBlocks;
    return true;
  }
  if (hangover_ > 0) {
    --hangover_;
    return true;
  }
  return false;
}

}  // namespace webrtc
