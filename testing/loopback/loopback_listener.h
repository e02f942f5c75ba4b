// A TCP listener on 127.0.0.1 at a free port, driven by plain blocking calls,
// for tests that need a peer for a socket under test. Owns the listening
// descriptor and every accepted one; all are closed on destruction. One
// thread at a time.
#ifndef TESTING_LOOPBACK_LOOPBACK_LISTENER_H_
#define TESTING_LOOPBACK_LOOPBACK_LISTENER_H_

#include <string>
#include <vector>

namespace testing_loopback {

class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // Blocks until a connection arrives; the listener keeps the descriptor.
  int Accept();
  // Closes accepted connection `fd` with a reset rather than a FIN.
  void Reset(int fd);
  // Stops listening; accepted connections stay open.
  void CloseListener();
  // Leaves new connections unanswered, as a host that drops them would: the
  // listener's queue shrinks to one place, which a connection of its own
  // fills, so the kernel drops every further connection request (a peer's
  // connect neither completes nor fails).
  void StopAnswering();
  // One recv() on `fd`: what it returned, or empty at end or on error.
  std::string ReadSome(int fd);

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
  int filler_ = -1;
};

// A loopback port with nothing listening on it (bound, read, closed).
int ClosedLoopbackPort();

}  // namespace testing_loopback

#endif  // TESTING_LOOPBACK_LOOPBACK_LISTENER_H_
