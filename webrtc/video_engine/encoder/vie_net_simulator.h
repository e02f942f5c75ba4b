// Network-condition simulator of the encoder hub, a test aid: when switched
// on, a thread of its own ("NetSimulatorThread") feeds the network adaptation
// a fixed cycle of 16 synthetic reports, one every 5,500 ms, through the same
// entry the bitrate controller uses.
//
// Threads: switched from the API thread; the reports run on the simulator
// thread. `clock` and `sink` must outlive it; the destructor stops the thread.
#ifndef WEBRTC_VIDEO_ENGINE_ENCODER_VIE_NET_SIMULATOR_H_
#define WEBRTC_VIDEO_ENGINE_ENCODER_VIE_NET_SIMULATOR_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/thread_wrapper.h"

namespace webrtc {

extern const uint32_t g_target_bitrate_change_list[16];  // kbit/s
extern const uint32_t g_lost_ratio_in_percent_list[16];  // percent
extern const uint32_t g_rtt_list[16];                    // ms

class ViENetSimulatorSink {
 public:
  virtual void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, uint32_t rtt_ms) = 0;

 protected:
  virtual ~ViENetSimulatorSink() = default;
};

class ViENetSimulator {
 public:
  static constexpr int64_t kStepMs = 5500;

  ViENetSimulator(Clock* clock, ViENetSimulatorSink* sink) : clock_(clock), sink_(sink) {}
  ~ViENetSimulator();

  // Arms the step timer (the hub's Init).
  void Init() { last_step_time_ = clock_->TimeInMilliseconds(); }
  // Always 0; a failed start is traced and leaves the switch on.
  int SetNetworkConditionSimulator(bool on);
  int StartNetSimulatorThread();
  int StopNetSimulatorThread();
  // One check: plays the next case when 5,500 ms have passed; always true.
  bool PerformNetSimulator();

  bool on() const { return on_; }
  int case_index() const { return case_index_.load(); }
  bool ThreadRunningForTesting() const { return thread_ != nullptr; }

 private:
  static bool NetSimulatorThreadFunction(void* simulator);

  Clock* const clock_;
  ViENetSimulatorSink* const sink_;
  std::unique_ptr<ThreadWrapper> thread_;
  // Written by the simulator thread, read by the switching thread and tests.
  std::atomic<int64_t> last_step_time_{0};
  std::atomic<int> case_index_{0};
  bool on_ = false;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENCODER_VIE_NET_SIMULATOR_H_
