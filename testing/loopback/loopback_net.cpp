#include "testing/loopback/loopback_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>

namespace testing_loopback {
namespace {

constexpr int kFirstA = 10;
constexpr int kLastA = 249;
constexpr int kNets = (kLastA - kFirstA + 1) * 256;

// UDP socket bound at `ip`:`port` (no address reuse), or -1.
int BindExclusive(const std::string& ip, int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

LoopbackNet::LoopbackNet() {
  // Start where this process's id points, so parallel cases rarely try the
  // same nets first.
  const int start = static_cast<int>(getpid()) % kNets;
  for (int i = 0; i < kNets; ++i) {
    const int n = (start + i) % kNets;
    const std::string prefix = "127." + std::to_string(kFirstA + n / 256) + "." + std::to_string(n % 256) + ".";
    const int claim = BindExclusive(prefix + "0", kClaimPort);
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
