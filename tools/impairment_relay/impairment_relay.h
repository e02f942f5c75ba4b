// UDP impairment relay for end-to-end tests: listens on a loopback port and
// forwards every datagram to another loopback port through an
// ImpairmentModel (loss, bursts, delay, jitter, reordering). Datagrams coming
// back from the destination go to the last sender unimpaired, so a receiver
// can answer (RTCP) through the relay. Loopback only: it binds 127.0.0.1 and
// sends nowhere else.
//
// Threads: one relay thread between Start and Stop (Stop joins and is safe to
// call twice); settings and counters may be read or changed from any thread.
#ifndef TOOLS_IMPAIRMENT_RELAY_IMPAIRMENT_RELAY_H_
#define TOOLS_IMPAIRMENT_RELAY_IMPAIRMENT_RELAY_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "tools/impairment_relay/impairment_model.h"

namespace impairment {

class ImpairmentRelay {
 public:
  // `listen_port` 0 picks a free port (see port()).
  ImpairmentRelay(const Settings& settings, uint16_t forward_port, uint16_t listen_port = 0, uint32_t seed = 1);
  ~ImpairmentRelay();

  bool Start();  // false when the socket cannot be bound
  void Stop();

  uint16_t port() const { return port_; }
  void set_settings(const Settings& settings);
  uint64_t forwarded() const { return forwarded_.load(); }
  uint64_t lost() const;
  uint64_t returned() const { return returned_.load(); }

 private:
  void Run();
  int64_t NowMs() const;

  const uint16_t forward_port_;
  uint16_t port_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards model_
  ImpairmentModel model_;
  sockaddr_in client_{};
  bool has_client_ = false;
  std::atomic<uint64_t> forwarded_{0};
  std::atomic<uint64_t> returned_{0};
};

}  // namespace impairment

#endif  // TOOLS_IMPAIRMENT_RELAY_IMPAIRMENT_RELAY_H_
