/*
 * Turns each session callback into a text event that a test thread can count, copy or wait for.
 * The overrides all go through Add, which appends under mutex_ and then wakes the waiters on
 * cond_. Events are never removed, so a count can only grow.
 */
#include "testing/session_callback/recording_session_callback.h"

#include <chrono>

void RecordingSessionCallback::onAcceptProjection() { Add("accept"); }
void RecordingSessionCallback::onRejectProjection(int reason) { Add("reject " + std::to_string(reason)); }
void RecordingSessionCallback::onPeerBusy() { Add("busy"); }
void RecordingSessionCallback::onStopProjection() { Add("stop"); }
void RecordingSessionCallback::onNoStreamProjectionCommandResponse(ProjectionCommand command) {
  Add("command " + std::to_string(static_cast<int>(command)));
}

// The caller must already hold mutex_: Count and WaitFor do, and std::mutex cannot be locked twice
// by one thread.
int RecordingSessionCallback::CountLocked(const std::string& event) const {
  int n = 0;
  for (const std::string& e : events_) n += e == event;
  return n;
}

int RecordingSessionCallback::Count(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(event);
}

// The predicate is tested before the first sleep, so events recorded before the call count too.
bool RecordingSessionCallback::WaitFor(const std::string& event, int count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return CountLocked(event) >= count; });
}

std::vector<std::string> RecordingSessionCallback::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void RecordingSessionCallback::Add(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
  cond_.notify_all();
}
