// A loopback network of a test case's own. CTest runs every case as its own
// process, and two suites may run at once on one machine; a case that puts
// simulated boxes on fixed ports (the signalling port 11222, the media ports)
// gives them addresses in a LoopbackNet: a 127.A.B.0/24 that no other
// LoopbackNet on this machine holds while this object lives. The claim is a
// UDP socket bound at 127.A.B.0, port kClaimPort (released by the kernel even
// when the process dies). The nets lie in 127.10.0.0 to 127.249.255.0, clear
// of 127.0.0.1 and of 127.9.9.9, the client's own address in the tests.
// One thread at a time.
#ifndef TESTING_LOOPBACK_LOOPBACK_NET_H_
#define TESTING_LOOPBACK_LOOPBACK_NET_H_

#include <string>

namespace testing_loopback {

class LoopbackNet {
 public:
  // Below the port blocks, the ephemeral range and the product's ports.
  static constexpr int kClaimPort = 19999;

  LoopbackNet();
  ~LoopbackNet();
  LoopbackNet(const LoopbackNet&) = delete;
  LoopbackNet& operator=(const LoopbackNet&) = delete;

  // False when no net could be claimed (prefix() is then empty).
  bool ok() const { return claim_fd_ >= 0; }
  // "127.A.B."
  const std::string& prefix() const { return prefix_; }
  // The net's host `host` (1 to 254).
  std::string Address(int host) const;

 private:
  int claim_fd_ = -1;
  std::string prefix_;
};

}  // namespace testing_loopback

#endif  // TESTING_LOOPBACK_LOOPBACK_NET_H_
