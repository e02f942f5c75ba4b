// Closing a transport's sockets while RTCP arrives and the receiver answers
// from inside the delivery, as the engine resends RTP for a NACK list: the
// transport destroyed, and its sockets replaced by every initialisation; and
// the sockets a send creates and cannot bind, and those given up with them,
// which must not stay open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "kzpc/udp_transport/udp_transport.h"
#include "testing/loopback/open_descriptors.h"
#include "testing/loopback/port_block.h"
#include "testing/loopback/udp_peer.h"
#include "testing/udp_transport/recording_receiver.h"
#include "testing/watchdog/finish_within.h"

namespace webrtc {
namespace test {
namespace {

using testing_loopback::UdpPeer;

// Answers every RTCP datagram with an RTP packet on the transport it came
// from, as the engine resends on a NACK list.
class ResendingReceiver : public rtc::IDataReceiver {
 public:
  explicit ResendingReceiver(UdpTransport* transport) : transport_(transport) {}
  void on_packet(const char*, int, const char*, int) override {}
  void on_rtcp_packet(const char* data, int length, const char*, int) override {
    ++deliveries;
    ++(transport_->SendPacket(0, data, length) == length ? resent : failed);
  }
  std::atomic<int> deliveries{0};
  std::atomic<int> resent{0};
  std::atomic<int> failed{0};

 private:
  UdpTransport* const transport_;
};

// RTCP from a box: datagrams to `port` as fast as the socket takes them,
// until destroyed.
class RtcpFlood {
 public:
  explicit RtcpFlood(uint16_t port)
      : thread_([this, port] {
          UdpPeer box;
          while (!stop_) box.SendTo(port, "\x81\xcd\x00\x03nack");
        }) {}
  ~RtcpFlood() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class UdpTransportCloseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ports_.ok()); }
  // Receive ports base, base + 1; source ports base + 2, base + 3; ports
  // held by another socket base + 4, base + 5.
  uint16_t Port(int i) const { return static_cast<uint16_t>(ports_.base() + i); }

  // Waits (polling, up to 30 s: a busy machine may serve the socket thread
  // late) until `counter` exceeds `above`. Read `above` before the step
  // that may move the counter, not after it.
  static bool Grows(const std::atomic<int>& counter, int above) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter <= above) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  testing_loopback::PortBlock ports_;
  UdpPeer box_;  // where the resends go
};

// The destruction closes the send sockets while a delivery may resend on
// them: each must leave the transport before it is closed and freed.
TEST_F(UdpTransportCloseTest, DestroyedWhileTheReceiverResends) {
  testing_watchdog::FinishWithin(std::chrono::seconds(120), "destroying transports", [&] {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      uint8_t threads = 1;
      UdpTransport* t = UdpTransport::Create(1, threads);
      ResendingReceiver receiver(t);
      ASSERT_EQ(0, t->InitializeSendSockets("127.0.0.1", box_.port(), 0));
      ASSERT_EQ(0, t->InitializeReceiveSockets(&receiver, Port(0)));
      ASSERT_EQ(0, t->StartReceiving(500));
      RtcpFlood flood(Port(1));
      ASSERT_TRUE(Grows(receiver.resent, 0));
      UdpTransport::Destroy(t);  // the flood goes on until the round ends
    }
  });
}

// Every initialisation closes the sockets it replaces while deliveries go on
// and send: none may wait for the socket thread under the lock the
// delivery's send needs, and each leaves a working transport.
TEST_F(UdpTransportCloseTest, ReinitialisedWhileTheReceiverResends) {
  uint8_t threads = 1;
  UdpTransport* t = UdpTransport::Create(1, threads);
  ResendingReceiver receiver(t);
  ASSERT_EQ(0, t->InitializeSendSockets("127.0.0.1", box_.port(), 0));
  ASSERT_EQ(0, t->InitializeReceiveSockets(&receiver, Port(0)));
  ASSERT_EQ(0, t->StartReceiving(500));
  {
    RtcpFlood flood(Port(1));
    testing_watchdog::FinishWithin(std::chrono::seconds(120), "re-initialising a receiving transport", [&] {
      for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(0, t->InitializeSendSockets("127.0.0.1", box_.port(), 0));
        EXPECT_TRUE(Grows(receiver.resent, receiver.resent.load()));
        EXPECT_EQ(0, t->InitializeSourcePorts(Port(2), Port(3)));
        EXPECT_EQ(0, t->InitializeSendSockets("127.0.0.1", box_.port(), 0));  // binds them again
        EXPECT_TRUE(Grows(receiver.resent, receiver.resent.load()));
        EXPECT_EQ(0, t->InitializeReceiveSockets(&receiver, Port(0)));  // the same ports again
        EXPECT_FALSE(t->Receiving());
        EXPECT_EQ(0, t->StartReceiving(500));
        EXPECT_TRUE(Grows(receiver.resent, receiver.resent.load()));
      }
    });
  }
  uint16_t rtp = 0, rtcp = 0;
  EXPECT_EQ(0, t->SourcePorts(rtp, rtcp));
  EXPECT_EQ(Port(2), rtp);
  UdpTransport::Destroy(t);
}

// A transport without sockets creates one for a send. When that socket
// cannot be bound, the receive sockets are given up, the delivering one
// included: inside a delivery that must not wait for the socket thread (the
// very thread running it), and the transport must still close them all.
TEST_F(UdpTransportCloseTest, SocketCreatedInsideADeliveryFailsToBind) {
  UdpPeer holder;  // holds the port the created RTP socket asks for
  uint8_t threads = 1;
  UdpTransport* t = UdpTransport::Create(1, threads);
  ResendingReceiver receiver(t);
  ASSERT_EQ(0, t->SetSendIP("127.0.0.1"));
  ASSERT_EQ(0, t->SetSendPorts(holder.port(), Port(1)));
  ASSERT_EQ(0, t->set_receiver(&receiver));
  // Creates the RTCP socket on Port(1) (RTP has none yet) and sends "rtcp"
  // to that very socket. Read after StartReceiving, it is delivered; read
  // before, it is dropped, and the box's datagram is delivered instead.
  ASSERT_EQ(4, t->SendRTCPPacket(0, "rtcp", 4));
  ASSERT_EQ(0, t->StartReceiving(500));
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "a failed socket creation inside a delivery", [&] {
    UdpPeer box;
    box.SendTo(Port(1), "\x81\xcd\x00\x03nack");
    EXPECT_TRUE(Grows(receiver.failed, 0));
    EXPECT_EQ(0, receiver.resent.load());
    EXPECT_FALSE(t->Receiving());
    UdpTransport::Destroy(t);  // closes the sockets given up
  });
  // The first delivery gave the sockets up: none came after it.
  EXPECT_EQ(1, receiver.deliveries.load());
}

// A transport without sockets creates one for each send. While the box's
// ports are held by another socket here, that socket cannot be bound: it is
// given up at once, so the descriptors stay where they were however often
// the engine sends. With only the RTP port held, the RTCP socket a send
// created is given up by the next failed RTP send, and the RTCP send after
// it creates the one descriptor more.
TEST_F(UdpTransportCloseTest, SendsToHeldPortsLeaveNoDescriptorBehind) {
  struct Case {
    const char* name;
    bool rtcp_port_held;
    int kept;
  } cases[] = {{"both ports held", true, 0}, {"RTP port held", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpPeer rtp_holder("127.0.0.1", Port(4));
    ASSERT_TRUE(rtp_holder.bound());
    std::unique_ptr<UdpPeer> rtcp_holder(c.rtcp_port_held ? new UdpPeer("127.0.0.1", Port(5)) : nullptr);
    ASSERT_TRUE(rtcp_holder == nullptr || rtcp_holder->bound());
    uint8_t threads = 1;
    UdpTransport* t = UdpTransport::Create(1, threads);
    ASSERT_EQ(0, t->SetSendIP("127.0.0.1"));
    ASSERT_EQ(0, t->SetSendPorts(Port(4), Port(5)));
    const int before = testing_loopback::OpenDescriptors();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(-1, t->SendPacket(0, "rtp", 3));
      t->SendRTCPPacket(0, "rtcp", 4);
      ASSERT_TRUE(testing_loopback::DescriptorsComeDownTo(before + c.kept))
          << testing_loopback::OpenDescriptors() << " open after " << i + 1 << " sends, " << before << " before";
    }
    EXPECT_EQ(UdpTransport::kFailedToBindPort, t->LastError());
    UdpTransport::Destroy(t);
    EXPECT_TRUE(testing_loopback::DescriptorsComeDownTo(before));
  }
}

// While one of the box's ports is held by another socket here, every change
// of the destination ports makes the send of the free kind create a socket
// on its port, and the send of the held kind then fails to create its own
// and gives the first one up. A socket given up must let its port go: the
// descriptors come back to where they were after every change, and a later
// send to a port an earlier change used binds it again.
TEST_F(UdpTransportCloseTest, PortChangesWithOnePortHeldLeaveNoSocketBehind) {
  struct Case {
    const char* name;
    bool rtp_port_held;
  } cases[] = {{"RTP port held", true}, {"RTCP port held", false}};
  const uint16_t held = Port(4);
  const auto free_port = [this](int change) { return Port(6 + change % 7); };
  const uint16_t spare = Port(13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpPeer holder("127.0.0.1", held);
    ASSERT_TRUE(holder.bound());
    uint8_t threads = 1;
    UdpTransport* t = UdpTransport::Create(1, threads);
    ASSERT_EQ(0, t->SetSendIP("127.0.0.1"));
    // The send of the kind whose port is free, and of the held kind.
    const auto send_free = [&] {
      return c.rtp_port_held ? t->SendRTCPPacket(0, "free", 4) : t->SendPacket(0, "free", 4);
    };
    const auto send_held = [&] {
      return c.rtp_port_held ? t->SendPacket(0, "held", 4) : t->SendRTCPPacket(0, "held", 4);
    };
    const auto set_ports = [&](uint16_t held_kind, uint16_t free_kind) {
      return c.rtp_port_held ? t->SetSendPorts(held_kind, free_kind) : t->SetSendPorts(free_kind, held_kind);
    };
    const int before = testing_loopback::OpenDescriptors();
    ASSERT_GT(before, 0);
    for (int change = 0; change < 200; ++change) {
      ASSERT_EQ(0, set_ports(held, free_port(change)));
      ASSERT_EQ(4, send_free()) << "change " << change << ", port " << free_port(change);
      ASSERT_EQ(-1, send_held()) << "change " << change;
      if (!testing_loopback::DescriptorsComeDownTo(before)) {
        ADD_FAILURE() << testing_loopback::OpenDescriptors() << " open after " << change + 1 << " changes, "
                      << before << " before";
        break;
      }
    }
    EXPECT_EQ(UdpTransport::kFailedToBindPort, t->LastError());
    // A pair of free ports, one of them the first change's: both sends bind.
    ASSERT_EQ(0, set_ports(spare, free_port(0)));
    EXPECT_EQ(4, send_free());
    EXPECT_EQ(4, send_held());
    UdpTransport::Destroy(t);
    EXPECT_TRUE(testing_loopback::DescriptorsComeDownTo(before));
  }
}

// The receiver resends RTP from inside an RTCP delivery while the box's RTP
// port is held: the RTP socket the send creates cannot be bound, and the
// RTCP socket delivering on this very thread is given up with it. Repeated
// on ports that change, no socket given up stays open. Each round's RTCP
// socket is created by a send to its own port: that datagram is delivered
// when the socket thread reads it after StartReceiving, and the box's is
// then dropped with the socket, so the round counts from before that send
// and takes whichever of the two comes first.
TEST_F(UdpTransportCloseTest, SocketsGivenUpInsideTheirDeliveryAreClosed) {
  UdpPeer holder("127.0.0.1", Port(4));
  ASSERT_TRUE(holder.bound());
  uint8_t threads = 1;
  UdpTransport* t = UdpTransport::Create(1, threads);
  ResendingReceiver receiver(t);
  ASSERT_EQ(0, t->SetSendIP("127.0.0.1"));
  ASSERT_EQ(0, t->set_receiver(&receiver));
  UdpPeer box;
  const int before = testing_loopback::OpenDescriptors();
  ASSERT_GT(before, 0);
  testing_watchdog::FinishWithin(std::chrono::seconds(120), "sockets given up inside deliveries", [&] {
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(round);
      const uint16_t rtcp_port = Port(6 + round % 7);
      const int failed = receiver.failed;
      ASSERT_EQ(0, t->SetSendPorts(Port(4), rtcp_port));
      ASSERT_EQ(4, t->SendRTCPPacket(0, "rtcp", 4));  // creates the RTCP socket on rtcp_port
      ASSERT_EQ(0, t->StartReceiving(500));
      box.SendTo(rtcp_port, "\x81\xcd\x00\x03nack");
      ASSERT_TRUE(Grows(receiver.failed, failed));
      EXPECT_FALSE(t->Receiving());
      ASSERT_TRUE(testing_loopback::DescriptorsComeDownTo(before))
          << testing_loopback::OpenDescriptors() << " open, " << before << " before";
      // Closed: the one failed resend gave both sockets up.
      EXPECT_EQ(failed + 1, receiver.failed.load());
    }
  });
  EXPECT_EQ(0, receiver.resent.load());
  UdpTransport::Destroy(t);
  EXPECT_TRUE(testing_loopback::DescriptorsComeDownTo(before));
}

}  // namespace
}  // namespace test
}  // namespace webrtc
