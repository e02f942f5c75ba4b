#include "testing/loopback/port_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <vector>

#include "testing/loopback/udp_socket.h"

namespace testing_loopback {
namespace {

// Blocks held at once never overlap, their ports are free on the wildcard
// address, and a released block can be claimed again.
TEST(PortBlockTest, BlocksHeldTogetherAreDisjointAndFree) {
  std::vector<std::unique_ptr<PortBlock>> held;
  std::set<int> ports;
  for (int i = 0; i < 8; ++i) {
    held.emplace_back(new PortBlock);
    ASSERT_TRUE(held.back()->ok());
    for (int p = held.back()->base(); p < held.back()->base() + PortBlock::kSize; ++p) {
      EXPECT_TRUE(ports.insert(p).second) << p;
    }
    for (int p = held.back()->base(); p < held.back()->base() + PortBlock::kUsable; ++p) {
      EXPECT_TRUE(UdpPortFreeOnAnyAddress(p)) << p;
    }
    EXPECT_FALSE(UdpPortFreeOnAnyAddress(held.back()->base() + PortBlock::kUsable));  // the claim
  }
  const int first = held[0]->base();
  held.clear();
  EXPECT_TRUE(UdpPortFreeOnAnyAddress(first + PortBlock::kUsable));
}

// A block whose ports someone else already uses is passed over.
TEST(PortBlockTest, SkipsABlockWithABusyPort) {
  int busy_base = 0;
  {
    PortBlock probe;
    ASSERT_TRUE(probe.ok());
    busy_base = probe.base();
  }
  const int fd = BindUdpSocket("0.0.0.0", busy_base + 3);
  ASSERT_GE(fd, 0);
  PortBlock block;
  ASSERT_TRUE(block.ok());
  EXPECT_NE(busy_base, block.base());
  close(fd);
}

}  // namespace
}  // namespace testing_loopback
