// Speech level of a stream on the 0 to 9 scale: the peak magnitude over ten
// 10 ms frames mapped through a fixed table, with the peak decaying between
// updates. One thread computes; any thread reads Level().
#ifndef WEBRTC_VOICE_ENGINE_AUDIO_LEVEL_H_
#define WEBRTC_VOICE_ENGINE_AUDIO_LEVEL_H_

#include <atomic>
#include <cstdint>

namespace webrtc {
namespace VOE {

class AudioLevel {
 public:
  void ComputeLevel(const int16_t* samples, int count);
  uint32_t Level() const { return level_.load(); }
  void Clear();

 private:
  int abs_max_ = 0;
  int frames_ = 0;
  std::atomic<uint32_t> level_{0};
};

}  // namespace VOE
}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_AUDIO_LEVEL_H_
