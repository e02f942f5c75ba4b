// A recording IP2PDsClientSessionCb for tests: each callback is kept as a
// short text ("accept", "reject 37", "busy", "stop", "command 1") that the
// test thread can count and wait for. Callbacks arrive on the session thread.
#ifndef TESTING_SESSION_CALLBACK_RECORDING_SESSION_CALLBACK_H_
#define TESTING_SESSION_CALLBACK_RECORDING_SESSION_CALLBACK_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kzpc/session/ds/p2p_ds_client_settings.h"

class RecordingSessionCallback : public IP2PDsClientSessionCb {
 public:
  void onAcceptProjection() override;
  void onRejectProjection(int reason) override;
  void onPeerBusy() override;
  void onStopProjection() override;
  void onNoStreamProjectionCommandResponse(ProjectionCommand command) override;

  int Count(const std::string& event);
  // Waits until `event` was recorded at least `count` times.
  bool WaitFor(const std::string& event, int count = 1, int timeout_ms = 10000);
  std::vector<std::string> Events();

 private:
  void Add(const std::string& event);
  int CountLocked(const std::string& event) const;

  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> events_;
};

#endif  // TESTING_SESSION_CALLBACK_RECORDING_SESSION_CALLBACK_H_
