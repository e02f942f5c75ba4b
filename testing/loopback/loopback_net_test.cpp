#include "testing/loopback/loopback_net.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <vector>

#include "testing/loopback/udp_socket.h"

namespace testing_loopback {
namespace {

// Nets held at once are distinct and clear of the addresses every test
// shares; a released net can be claimed again, and one already held by
// someone else is passed over.
TEST(LoopbackNetTest, NetsHeldTogetherAreDistinctAndAHeldOneIsPassedOver) {
  std::vector<std::unique_ptr<LoopbackNet>> held;
  std::set<std::string> prefixes;
  for (int i = 0; i < 8; ++i) {
    held.emplace_back(new LoopbackNet);
    ASSERT_TRUE(held.back()->ok());
    const std::string& p = held.back()->prefix();
    EXPECT_TRUE(prefixes.insert(p).second) << p;
    EXPECT_EQ(0u, p.find("127.")) << p;
    EXPECT_NE(0u, p.find("127.0.")) << p;
    EXPECT_NE(0u, p.find("127.9.")) << p;
    EXPECT_EQ(p + "201", held.back()->Address(201));
  }
  const std::string first = held[0]->prefix();
  held.clear();
  const int fd = BindUdpSocket(first + "0", LoopbackNet::kClaimPort);
  ASSERT_GE(fd, 0) << "a released net is free again";
  LoopbackNet other;
  ASSERT_TRUE(other.ok());
  EXPECT_NE(first, other.prefix());
  close(fd);
}

}  // namespace
}  // namespace testing_loopback
