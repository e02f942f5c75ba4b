// Port numbers of a test case's own. CTest runs every case as its own process
// in parallel, and the client binds its receive ports on the wildcard address,
// so two cases that use the same fixed numbers collide. A PortBlock claims
// kSize consecutive ports below the system's ephemeral range that no other
// PortBlock on this machine holds while this object lives: the claim is a UDP
// socket bound on the wildcard address at the block's last port (released by
// the kernel even when the process dies), and every other port of the block
// was bindable on the wildcard address, UDP, when claimed. Ports base() to
// base() + kUsable - 1 are the case's to use. One thread at a time.
#ifndef TESTING_LOOPBACK_PORT_BLOCK_H_
#define TESTING_LOOPBACK_PORT_BLOCK_H_

namespace testing_loopback {

class PortBlock {
 public:
  static constexpr int kSize = 16;
  static constexpr int kUsable = kSize - 1;

  PortBlock();
  ~PortBlock();
  PortBlock(const PortBlock&) = delete;
  PortBlock& operator=(const PortBlock&) = delete;

  // False when no block could be claimed (base() is then 0).
  bool ok() const { return base_ != 0; }
  int base() const { return base_; }

 private:
  int claim_fd_ = -1;
  int base_ = 0;
};

// True when a UDP socket can be bound on the wildcard address at `port` now,
// as the client's receive sockets are.
bool UdpPortFreeOnAnyAddress(int port);

}  // namespace testing_loopback

#endif  // TESTING_LOOPBACK_PORT_BLOCK_H_
