// Network-condition simulator of the encoder hub, a test aid: when switched
// on, a thread of its own ("NetSimulatorThread") feeds the network adaptation
// a fixed cycle of 16 synthetic reports, one every 5,500 ms, through the same
// entry the bitrate controller uses.
//
// Threads: switched from any thread, also from inside a report on the
// simulator thread (the sink, or an observer it calls): switched off there,
// the thread ends once the report returns and is joined by a later switch or
// the destructor. `clock` and `sink` must outlive it; the destructor stops
// the thread and must not run on it.
#ifndef WEBRTC_VIDEO_ENGINE_ENCODER_VIE_NET_SIMULATOR_H_
#define WEBRTC_VIDEO_ENGINE_ENCODER_VIE_NET_SIMULATOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

  // `trace_id`: the hub's module id (engine id << 16 | channel id) its
  // traces carry.
  ViENetSimulator(Clock* clock, ViENetSimulatorSink* sink, int trace_id = -1)
      : clock_(clock), sink_(sink), trace_id_(trace_id) {}
  ~ViENetSimulator();

  // Arms the step timer (the hub's Init).
  void Init() { last_step_time_ = clock_->TimeInMilliseconds(); }
  // Always 0; a failed start is traced and leaves the switch on.
  int SetNetworkConditionSimulator(bool on);
  int StartNetSimulatorThread();
  int StopNetSimulatorThread();
  // One check: plays the next case when 5,500 ms have passed; always true.
  bool PerformNetSimulator();

  bool on() const;
  int case_index() const { return case_index_.load(); }
  bool ThreadRunningForTesting() const;

 private:
  static bool NetSimulatorThreadFunction(void* simulator);
  // Joins and deletes the threads switched off on their own thread (not the
  // caller's own).
  void JoinStoppedThreads();

  Clock* const clock_;
  ViENetSimulatorSink* const sink_;
  const int trace_id_;
  mutable std::mutex mutex_;  // the switch and the threads; never held while joining
  std::unique_ptr<ThreadWrapper> thread_;
  StoppedThreads stopped_threads_;
  // Written by the simulator thread, read by the switching thread and tests.
  std::atomic<int64_t> last_step_time_{0};
  std::atomic<int> case_index_{0};
  bool on_ = false;  // under mutex_
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENCODER_VIE_NET_SIMULATOR_H_
