#include "testing/loopback/port_block.h"

#include <unistd.h>

#include <cstdio>

#include "testing/loopback/udp_socket.h"

namespace testing_loopback {
namespace {

// Blocks start here and stay below the ephemeral range (and away from the
// product's fixed ports 11111-11120 and 11222).
constexpr int kFirstPort = 20000;
constexpr int kLastPort = 32767;

// A UDP socket bound on the wildcard address at `port` (as the client binds
// its ports), or -1.
int BindAny(int port) { return BindUdpSocket("0.0.0.0", port); }

void EphemeralRange(int* low, int* high) {
  *low = 32768;
  *high = 60999;
  FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
  if (f == nullptr) return;
  int a = 0, b = 0;
  if (std::fscanf(f, "%d %d", &a, &b) == 2 && a > 0 && b >= a) {
    *low = a;
    *high = b;
  }
  std::fclose(f);
}

}  // namespace

bool UdpPortFreeOnAnyAddress(int port) {
  int fd = BindAny(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

PortBlock::PortBlock() {
  int eph_low = 0, eph_high = 0;
  EphemeralRange(&eph_low, &eph_high);
  const int blocks = (kLastPort + 1 - kFirstPort) / kSize;
  // Start where this process's id points, so parallel cases rarely try the
  // same blocks first.
  const int start = static_cast<int>(getpid()) % blocks;
  for (int i = 0; i < blocks; ++i) {
    const int base = kFirstPort + ((start + i) % blocks) * kSize;
    const int last = base + kSize - 1;
    if (last >= eph_low && base <= eph_high) continue;
    const int claim = BindAny(last);
    if (claim < 0) continue;  // another case holds it
    bool all_free = true;
    for (int p = base; p < last && all_free; ++p) all_free = UdpPortFreeOnAnyAddress(p);
    if (!all_free) {
      close(claim);
      continue;
    }
    claim_fd_ = claim;
    base_ = base;
    return;
  }
}

PortBlock::~PortBlock() {
  if (claim_fd_ >= 0) close(claim_fd_);
}

}  // namespace testing_loopback
