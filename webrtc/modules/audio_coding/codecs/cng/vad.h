// The send side's voice-activity decision for discontinuous transmission: a
// block counts as speech while its level is above -50 dBov (an RMS of about
// 100), and for a hangover of five blocks after the last one that was, so
// that the tails of words are not cut. One owner; no threads.
#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_VAD_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_VAD_H_

#include "webrtc/typedefs.h"

namespace webrtc {

class VoiceActivityDetector {
 public:
  // One block (10 ms or less) of mono audio: true while it is speech.
  bool Process(const int16_t* samples, int count);
  void Reset() { hangover_ = 0; }

 private:
  int hangover_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_VAD_H_
