/*
 * Drives the UDP transport through real sockets on the loopback network and checks return codes,
 * last errors and the bytes that arrive. Each case makes its transports through the fixture, sets
 * up send or receive sockets, then exchanges datagrams with a peer socket or a recording receiver.
 * Delivery is asynchronous, so cases wait for a datagram before judging the result. Order matters:
 * sockets must exist before type of service is set or receiving starts, and IPv6 must be chosen
 * before they exist.
 */
#include "kzpc/udp_transport/udp_transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "kzpc/udp_transport/udp_socket_manager.h"
#include "kzpc/udp_transport/udp_transport_impl.h"
#include "testing/loopback/port_block.h"
#include "testing/loopback/udp_peer.h"
#include "testing/udp_transport/recording_receiver.h"

namespace webrtc {
namespace test {
namespace {

using testing_loopback::UdpPeer;
using testing_udp::Datagram;
using testing_udp::Loopback;
using testing_udp::RecordingReceiver;

// Owns the transports of a case: Make() records each one and TearDown() destroys it, so a case
// must not destroy them itself. SetUp() ends a case early when no port block could be had, since
// OwnPort() would then mean nothing.
class UdpTransportTest : public ::testing::Test {
 protected:
  UdpTransportImpl* Make(int32_t id = 1) {
    uint8_t threads = 1;
    UdpTransport* t = UdpTransport::Create(id, threads);
    made_.push_back(t);
    return static_cast<UdpTransportImpl*>(t);
  }
  void SetUp() override { ASSERT_TRUE(ports_.ok()); }
  void TearDown() override {
    for (UdpTransport* t : made_) UdpTransport::Destroy(t);
  }
  // Receive sockets bind on the wildcard address: ports of this case alone.
  uint16_t OwnPort() const { return static_cast<uint16_t>(ports_.base()); }
  std::vector<UdpTransport*> made_;
  testing_loopback::PortBlock ports_;
};

TEST_F(UdpTransportTest, IpTextValidation) {
  struct Case {
    const char* text;
    bool ipv6;
    bool valid;
  } cases[] = {
      {"192.168.1.20", false, true},   {"127.0.0.1", false, true},
      {"256.1.1.1", false, false},     {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},     {"192.168.100.1000", false, false},
      {" 1.2.3.4", false, false},      {"+1.2.3.4", false, false},
      {"1.2.3.-4", false, false},      {"1.2.3.a", false, false},
      {"a.b.c.d", false, false},       {"", false, false},
      {"::1", true, true},             {"fe80::1:2", true, true},
      {"::ffff:1.2.3.4", true, true},  {"1:2:3:4:5:6:7:8:9", true, false},
      {"12345::1", true, false},       {"1::2::3", true, false},
      {"1.2.3.4", true, false},        {"g::1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.valid, UdpTransport::IsIpAddressValid(c.text, c.ipv6));
  }
  EXPECT_FALSE(UdpTransport::IsIpAddressValid(nullptr, false));
}

TEST_F(UdpTransportTest, InitializeSendSockets) {
  UdpTransportImpl* t = Make();
  EXPECT_EQ(-1, t->send_packet(0, "x", 1));  // nothing yet, and nothing created
  EXPECT_FALSE(t->SourcePortsInitialized());
  EXPECT_FALSE(t->ReceiveSocketsInitialized());

  // The last text has 16 characters, one more than the longest dotted IPv4 address,
  // 255.255.255.255.
  for (const char* bad : {"256.1.1.1", "1.2.3", "1234567890123456"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(-1, t->InitializeSendSockets(bad, 11111, 0));
    EXPECT_EQ(UdpTransport::kIpAddressInvalid, t->LastError());
    char ip[64];
    // Starting from 1 shows that the zeros below were written by the call: a refused address
    // leaves no port behind.
    uint16_t rtp = 1, rtcp = 1;
    ASSERT_EQ(0, t->SendSocketInformation(ip, rtp, rtcp));
    EXPECT_EQ(0, rtp);
    EXPECT_EQ(0, rtcp);
  }
  // An RTCP port of 0 means the one after the RTP port, here 11111 + 1 = 11112. Source ports also
  // count as initialized afterwards, though the case set none.
  ASSERT_EQ(0, t->InitializeSendSockets("192.168.1.20", 11111, 0));
  char ip[64];
  uint16_t rtp = 0, rtcp = 0;
  ASSERT_EQ(0, t->SendSocketInformation(ip, rtp, rtcp));
  EXPECT_STREQ("192.168.1.20", ip);
  EXPECT_EQ(11111, rtp);
  EXPECT_EQ(11112, rtcp);
  EXPECT_TRUE(t->SendSocketsInitialized());
  EXPECT_TRUE(t->SourcePortsInitialized());

  // Send buffer of 1 MiB asked for (the kernel reports double, within its cap).
  int sndbuf = 0;
  socklen_t len = sizeof(sndbuf);
  ASSERT_EQ(0, getsockopt(t->SendSocketFdForTesting(false), SOL_SOCKET, SO_SNDBUF, &sndbuf, &len));
  int wmem_max = 0;
  // An unreadable limit leaves 0, and the check then falls back to the full 1 MiB.
  if (FILE* f = fopen("/proc/sys/net/core/wmem_max", "r")) {
    if (fscanf(f, "%d", &wmem_max) != 1) wmem_max = 0;
    fclose(f);
  }
  // Linux cuts the request to wmem_max before doubling it. With a limit of 212992 the least
  // accepted value is 425984; with 1 MiB or more it is 2097152.
  EXPECT_GE(sndbuf, 2 * std::min(1048576, wmem_max > 0 ? wmem_max : 1048576));
  // The address family is fixed once send sockets exist; a transport without sockets accepts the
  // same call in AuxiliaryOperations.
  EXPECT_EQ(-1, t->EnableIpV6());
  EXPECT_EQ(UdpTransport::kIpVersion6Error, t->LastError());
}

TEST_F(UdpTransportTest, TypeOfServiceRules) {
  UdpTransportImpl* t = Make();
  // The range is checked before the socket: DSCP has six bits, so 64 is refused as a value even
  // with no socket open, while 34 gets past that check and fails for want of a socket.
  EXPECT_EQ(-1, t->SetToS(64, true));
  EXPECT_EQ(UdpTransport::kTosInvalid, t->LastError());
  EXPECT_EQ(-1, t->SetToS(34, true));
  EXPECT_EQ(UdpTransport::kSocketInvalid, t->LastError());
  UdpPeer box;
  ASSERT_EQ(0, t->InitializeSendSockets("127.0.0.1", box.port(), 0));
  ASSERT_EQ(0, t->SetToS(34, true));
  int32_t dscp = 0;
  bool sockopt = false;
  t->ToS(dscp, sockopt);
  EXPECT_EQ(34, dscp);
  EXPECT_TRUE(sockopt);
  // After a successful set through the socket option, switching to the other method is refused,
  // even with a DSCP value that is in range.
  EXPECT_EQ(-1, t->SetToS(10, false));
  EXPECT_EQ(UdpTransport::kTosInvalid, t->LastError());

  // On the wire: the type-of-service byte 0x88 and the caller's bytes.
  const std::string packet = "\x80\x7d\x00\x01rtp";
  EXPECT_EQ(static_cast<int>(packet.size()), t->SendPacket(0, packet.data(), packet.size()));
  std::string got;
  int tos = -1;
  ASSERT_TRUE(box.Receive(&got, &tos));
  EXPECT_EQ(packet, got);
  // DSCP fills the upper six bits of the byte: 34 << 2 = 136 = 0x88.
  EXPECT_EQ(0x88, tos);
  EXPECT_EQ(-1, t->SetPCP(3));
  EXPECT_EQ(-1, t->SetQoS(true, 1));
  EXPECT_EQ(0, t->SetQoS(false, 1)) << "never enabled: nothing to disable";
  bool qos = true;
  int32_t service_type = -1, override_dscp = -1;
  ASSERT_EQ(0, t->QoS(qos, service_type, override_dscp));
  EXPECT_FALSE(qos);
}

TEST_F(UdpTransportTest, ReceiveSocketsPortsAndDelivery) {
  UdpTransportImpl* t = Make();
  RecordingReceiver receiver;
  EXPECT_EQ(-1, t->InitializeReceiveSockets(&receiver, 0));
  EXPECT_EQ(UdpTransport::kPortInvalid, t->LastError());
  // Receiving cannot start yet, because the refused port 0 left no receive sockets.
  EXPECT_EQ(-1, t->StartReceiving(500));
  EXPECT_EQ(UdpTransport::kStartReceiveError, t->LastError());

  const uint16_t port = OwnPort();
  ASSERT_EQ(0, t->InitializeReceiveSockets(&receiver, port, nullptr, nullptr, 0));
  char ip[64];
  uint16_t rtp = 0, rtcp = 0;
  t->ReceiveSocketInformation(ip, rtp, rtcp, nullptr);
  EXPECT_STREQ("0.0.0.0", ip);
  EXPECT_EQ(port + 1, rtcp);
  // A second transport on the same port must fail to bind instead of sharing it, which would split
  // the datagrams between the two.
  UdpTransportImpl* other = Make(2);
  RecordingReceiver unused;
  EXPECT_EQ(-1, other->InitializeReceiveSockets(&unused, port));
  EXPECT_EQ(UdpTransport::kFailedToBindPort, other->LastError());

  ASSERT_EQ(0, t->StartReceiving(500));
  // Starting again while already receiving succeeds, and the exact count of two below shows that
  // nothing is delivered twice.
  ASSERT_EQ(0, t->StartReceiving(500));
  UdpPeer box;
  box.SendTo(port, "rtp-1");
  box.SendTo(port + 1, "rtcp-1");
  auto got = receiver.WaitFor(2);
  ASSERT_EQ(2u, got.size());
  // RTP and RTCP arrive on separate sockets, so their order is not fixed; each datagram is matched
  // by its own flag, not its position.
  for (const Datagram& d : got) {
    EXPECT_EQ(d.rtcp ? "rtcp-1" : "rtp-1", d.data);
    EXPECT_EQ("127.0.0.1", d.ip);
    EXPECT_EQ(box.port(), d.port);
  }
  uint16_t from_rtp = 0, from_rtcp = 0;
  t->RemoteSocketInformation(ip, from_rtp, from_rtcp);
  EXPECT_EQ(box.port(), from_rtp);
  EXPECT_EQ(box.port(), from_rtcp);

  // Filters: a port filter, then an address filter. Each blocked datagram is
  // followed at once by one the filter lets through, to the same port: when
  // that one has arrived, the blocked one was handled before it, and no
  // later change of the filter can let it through late.
  const auto only = [](const std::vector<Datagram>& got) {
    // Any count but one becomes text such as "2 datagrams", so a failed comparison shows how many
    // came.
    return got.size() == 1 ? got[0].data : std::to_string(got.size()) + " datagrams";
  };
  UdpPeer allowed_port;
  ASSERT_EQ(0, t->SetFilterPorts(allowed_port.port(), allowed_port.port()));
  box.SendTo(port + 1, "blocked by port");
  allowed_port.SendTo(port + 1, "from the allowed port");
  EXPECT_EQ("from the allowed port", only(receiver.WaitFor(1)));
  // Two zeros lift the port filter. Left in place, it would also block the next peer, which sends
  // from another port, and hide what the address filter does.
  ASSERT_EQ(0, t->SetFilterPorts(0, 0));
  UdpPeer allowed_address("127.0.0.2");
  ASSERT_TRUE(allowed_address.bound());
  ASSERT_EQ(0, t->SetFilterIP("127.0.0.2"));
  char filter[64];
  ASSERT_EQ(0, t->FilterIP(filter));
  EXPECT_STREQ("127.0.0.2", filter);
  box.SendTo(port, "blocked by address");
  allowed_address.SendTo(port, "from the allowed address");
  EXPECT_EQ("from the allowed address", only(receiver.WaitFor(1)));
  ASSERT_EQ(0, t->SetFilterIP(nullptr));
  EXPECT_EQ(-1, t->FilterIP(filter));
  EXPECT_EQ(-1, t->SetFilterIP("not an ip"));
  EXPECT_EQ(UdpTransport::FILTER_ERROR, t->LastError());
  box.SendTo(port, "through again");
  EXPECT_EQ("through again", only(receiver.WaitFor(1)));

  ASSERT_EQ(0, t->StopReceiving());
  box.SendTo(port, "dropped");
  box.SendTo(port + 1, "dropped");
  uint8_t threads = 1;
  // An empty receiver proves something only once the datagrams sent after the stop have been
  // handled, hence the wait. Return() pairs with this Create() and gives back the extra hold on
  // the shared manager.
  testing_udp::AwaitDatagramsHandled(UdpSocketManager::Create(1, threads));  // the shared one
  UdpSocketManager::Return();
  EXPECT_TRUE(receiver.Take().empty());
}

// A receiver that answers every RTCP datagram from inside the delivery.
class EchoReceiver : public RecordingReceiver {
 public:
  // Sending here re-enters the transport while it is still delivering. A non-recursive lock held
  // across the delivery and needed for sending would hang, and the case would get no reply.
  void on_rtcp_packet(const char* data, int length, const char* ip, int port) override {
    RecordingReceiver::on_rtcp_packet(data, length, ip, port);
    transport->SendRTCPPacket(0, data, length);
  }
  // Must be set before receiving starts, since the callback uses it without a null check.
  UdpTransport* transport = nullptr;
};

TEST_F(UdpTransportTest, ReceiverMaySendFromItsCallback) {
  UdpTransportImpl* t = Make();
  UdpPeer box;
  // Both destination ports are the peer's single socket, so the RTCP reply arrives where the case
  // listens.
  ASSERT_EQ(0, t->InitializeSendSockets("127.0.0.1", box.port(), box.port()));
  EchoReceiver echo;
  echo.transport = t;
  const uint16_t port = OwnPort();
  ASSERT_EQ(0, t->InitializeReceiveSockets(&echo, port));
  ASSERT_EQ(0, t->StartReceiving(500));
  box.SendTo(port + 1, "nack");
  std::string got;
  ASSERT_TRUE(box.Receive(&got));
  EXPECT_EQ("nack", got);
}

TEST_F(UdpTransportTest, AuxiliaryOperations) {
  UdpTransportImpl* t = Make();
  EXPECT_EQ(-1, t->InitializeSourcePorts(0, 0));
  EXPECT_EQ(UdpTransport::kPortInvalid, t->LastError());
  const uint16_t src = OwnPort();
  // As with the send ports, 0 picks the next port for RTCP: src + 1.
  ASSERT_EQ(0, t->InitializeSourcePorts(src, 0));
  uint16_t a = 0, b = 0;
  t->SourcePorts(a, b);
  EXPECT_EQ(src, a);
  EXPECT_EQ(src + 1, b);

  UdpPeer box;
  ASSERT_EQ(0, t->InitializeSendSockets("127.0.0.1", box.port(), 0));  // keeps the source ports
  t->SendPacket(0, "abc", 3);
  std::string got;
  ASSERT_TRUE(box.Receive(&got));
  EXPECT_EQ("abc", got);
  EXPECT_EQ(3, t->SendRaw(reinterpret_cast<const int8_t*>("raw"), 3, 0, box.port(), "127.0.0.1"));
  ASSERT_TRUE(box.Receive(&got));
  EXPECT_EQ("raw", got);
  EXPECT_EQ(3, t->SendRTPPacketTo(reinterpret_cast<const int8_t*>("to1"), 3, box.port()));
  ASSERT_TRUE(box.Receive(&got));
  EXPECT_EQ("to1", got);

  // Unlike the calls that return -1, this one returns the error code itself. The previous address
  // stays in use after the refusal.
  EXPECT_EQ(UdpTransport::kIpAddressInvalid, t->SetSendIP("300.1.1.1"));
  char ip[64];
  uint16_t rtp = 0, rtcp = 0;
  t->SendSocketInformation(ip, rtp, rtcp);
  EXPECT_STREQ("127.0.0.1", ip);
  ASSERT_EQ(0, t->SetSendPorts(7000, 0));
  t->SendSocketInformation(ip, rtp, rtcp);
  EXPECT_EQ(7001, rtcp);

  UdpTransportImpl* fresh = Make(3);
  EXPECT_EQ(0, fresh->EnableIpV6());
  EXPECT_TRUE(fresh->IpV6Enabled());
  EXPECT_EQ(0, fresh->EnableIpV6());
}

TEST_F(UdpTransportTest, AddressCacheAndHelpers) {
  UdpTransportImpl* t = Make();
  SocketAddress a = Loopback(4242);
  char ip[64];
  uint32_t size = sizeof(ip);
  uint16_t port = 0;
  ASSERT_EQ(0, t->IPAddressCached(a, ip, size, port));
  EXPECT_STREQ("127.0.0.1", ip);
  EXPECT_EQ(4242, port);
  size = 5;  // cut to the caller's buffer
  ASSERT_EQ(0, t->IPAddressCached(a, ip, size, port));
  EXPECT_STREQ("127.", ip);
  SocketAddress none;
  size = sizeof(ip);
  EXPECT_EQ(-1, UdpTransport::IPAddress(none, ip, size, port));
  char text[16];
  // The number is in host order, with 127 in the top byte. InetAddrIPV4 goes the other way but
  // yields network order, hence the htonl below.
  ASSERT_EQ(0, UdpTransport::IPV4AddrFromInet(text, 0x7F000001));
  EXPECT_STREQ("127.0.0.1", text);
  EXPECT_EQ(htonl(0x7F000001), UdpTransport::InetAddrIPV4("127.0.0.1"));
}

}  // namespace
}  // namespace test
}  // namespace webrtc
