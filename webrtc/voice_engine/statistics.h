// The voice engine's initialised flag and last-error code. Both are atomics:
// any thread may set and read them.
#ifndef WEBRTC_VOICE_ENGINE_STATISTICS_H_
#define WEBRTC_VOICE_ENGINE_STATISTICS_H_

#include <atomic>
#include <cstdint>

namespace webrtc {
namespace VOE {

class Statistics {
 public:
  void SetInitialized() { initialized_.store(true); }
  void SetUnInitialized() { initialized_.store(false); }
  bool Initialized() const { return initialized_.load(); }
  // Records `error`; logs `message` as an error when given.
  int32_t SetLastError(int32_t error, const char* message = nullptr) const;
  int32_t LastError() const { return last_error_.load(); }

 private:
  std::atomic<bool> initialized_{false};
  mutable std::atomic<int32_t> last_error_{0};
};

}  // namespace VOE
}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_STATISTICS_H_
