#include "webrtc/video_engine/encoder/vie_net_simulator.h"

#include "common/logging/message_logger.h"
#include "webrtc/system_wrappers/sleep.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

const uint32_t g_target_bitrate_change_list[16] = {450, 480, 320, 300, 304, 320, 360, 396,
                                                   320, 298, 280, 240, 192, 160, 180, 256};
const uint32_t g_lost_ratio_in_percent_list[16] = {0, 5, 15, 25, 20, 2, 0, 0, 10, 18, 15, 9, 2, 0, 0, 1};
const uint32_t g_rtt_list[16] = {2, 10, 20, 26, 30, 12, 15, 0, 10, 20, 30, 20, 20, 50, 20, 100};

ViENetSimulator::~ViENetSimulator() {
  bool on;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on = on_;
    on_ = false;
  }
  if (on) StopNetSimulatorThread();
  JoinStoppedThreads();
}

bool ViENetSimulator::on() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_;
}

bool ViENetSimulator::ThreadRunningForTesting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_ != nullptr;
}

int ViENetSimulator::SetNetworkConditionSimulator(bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (on == on_) return 0;
    on_ = on;  // also after a failed start
  }
  if (!on) {
    StopNetSimulatorThread();
  } else if (StartNetSimulatorThread() != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, trace_id_, "%s: could not start the network condition simulator",
                 "SetNetworkConditionSimulator");
  }
  return 0;
}

int ViENetSimulator::StartNetSimulatorThread() {
  JoinStoppedThreads();
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_) return 0;
  thread_.reset(ThreadWrapper::CreateThread(NetSimulatorThreadFunction, this, kNormalPriority, "NetSimulatorThread"));
  if (!thread_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, trace_id_, "%s: could not create net simulator thread", "StartNetSimulatorThread");
    return -1;
  }
  unsigned int id = 0;
  if (!thread_->Start(id)) {
    thread_.reset();
    WEBRTC_TRACE(kTraceError, kTraceVideo, trace_id_, "%s: could not start net simulator thread", "StartNetSimulatorThread");
    return -1;
  }
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, trace_id_, "%s: net simulator thread with id %u started", "StartNetSimulatorThread",
               id);
  return 0;
}

int ViENetSimulator::StopNetSimulatorThread() {
  std::unique_ptr<ThreadWrapper> thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread = std::move(thread_);
  }
  if (!thread) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideo, trace_id_, "%s: net simulator thread not running", "StopNetSimulatorThread");
    JoinStoppedThreads();
    return 0;
  }
  if (thread->IsCurrentThread()) {
    // Switched off from inside a report (a network or encoder observer on
    // the simulator thread): the loop ends when the report returns; the
    // wrapper is joined by a later switch or the destructor.
    thread->Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_threads_.push_back(std::move(thread));
    return 0;
  }
  // Joined without the lock: a report may switch the simulator meanwhile.
  if (!thread->Stop()) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, trace_id_, "%s: could not stop net simulator thread", "StopNetSimulatorThread");
    thread.release();  // still running: keep the object alive
  }
  thread.reset();
  JoinStoppedThreads();
  return 0;
}

void ViENetSimulator::JoinStoppedThreads() {
  StoppedThreads joinable;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    joinable = TakeJoinableThreads(&stopped_threads_);
  }
  joinable.clear();  // joins, without the lock
}

bool ViENetSimulator::NetSimulatorThreadFunction(void* simulator) {
  ViENetSimulator* self = static_cast<ViENetSimulator*>(simulator);
  const int64_t before = self->last_step_time_;
  self->PerformNetSimulator();
  // Nothing was due: look again shortly instead of spinning.
  if (self->last_step_time_ == before) SleepMs(10);
  return true;
}

bool ViENetSimulator::PerformNetSimulator() {
  const int64_t now = clock_->TimeInMilliseconds();
  if (now < last_step_time_ + kStepMs) return true;
  const int i = case_index_;
  const uint32_t bitrate = g_target_bitrate_change_list[i] * 1000;
  const uint8_t loss = static_cast<uint8_t>(static_cast<float>(g_lost_ratio_in_percent_list[i]) * 2.56f + 0.5f);
  const uint32_t rtt = g_rtt_list[i];
  VKX_LOGGER(Trace::tag).info("PerformNetSimulator: case index %d bitrate %u loss %u%% fraction_lost %u rtt %u", i,
                              bitrate, g_lost_ratio_in_percent_list[i], loss, rtt);
  // The step is taken before the report: a thread switched on from inside
  // the report does not play this case again.
  case_index_ = (i + 1) % 16;
  last_step_time_ = now;
  sink_->OnNetworkChanged(bitrate, loss, rtt);
  return true;
}

}  // namespace webrtc
