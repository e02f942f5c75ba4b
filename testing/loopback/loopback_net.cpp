#include "testing/loopback/loopback_net.h"

#include <unistd.h>

#include <cassert>

#include "testing/loopback/udp_socket.h"

namespace testing_loopback {
namespace {

constexpr int kFirstA = 10;
constexpr int kLastA = 249;
constexpr int kNets = (kLastA - kFirstA + 1) * 256;

}  // namespace

LoopbackNet::LoopbackNet() {
  // Start where this process's id points, so parallel cases rarely try the
  // same nets first.
  const int start = static_cast<int>(getpid()) % kNets;
  for (int i = 0; i < kNets; ++i) {
    const int n = (start + i) % kNets;
    const std::string prefix = "127." + std::to_string(kFirstA + n / 256) + "." + std::to_string(n % 256) + ".";
    // Bound without address reuse, so a net has one holder at a time.
    const int claim = BindUdpSocket(prefix + "0", kClaimPort);
    if (claim < 0) continue;  // another case holds it
    claim_fd_ = claim;
    prefix_ = prefix;
    return;
  }
}

LoopbackNet::~LoopbackNet() {
  if (claim_fd_ >= 0) close(claim_fd_);
}

std::string LoopbackNet::Address(int host) const {
  assert(ok() && host >= 1 && host <= 254);
  return prefix_ + std::to_string(host);
}

}  // namespace testing_loopback
