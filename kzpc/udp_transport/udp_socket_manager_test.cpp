#include "kzpc/udp_transport/udp_socket_manager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "testing/loopback/open_descriptors.h"
#include "testing/loopback/port_block.h"
#include "testing/loopback/udp_peer.h"
#include "testing/udp_transport/recording_receiver.h"
#include "testing/watchdog/finish_within.h"

namespace webrtc {
namespace test {
namespace {

using testing_loopback::UdpPeer;
using testing_udp::Loopback;

struct Counter {
  std::atomic<int> calls{0};
  std::atomic<int> last_length{0};
  static void Callback(CallbackObj obj, const int8_t*, int32_t len, const SocketAddress*) {
    auto* c = static_cast<Counter*>(obj);
    c->last_length = len;
    ++c->calls;
  }
};

// Initialises `m` with one worker and starts it.
void StartOneWorker(UdpSocketManagerPosix* m) {
  uint8_t one = 1;
  ASSERT_TRUE(m->Init(1, one));
  ASSERT_TRUE(m->Start());
}

// A socket of `m` that delivers to `cb` with `obj`, bound to `port` on
// loopback, and receiving when `receive`; null (and the case failed) when a
// step failed.
UdpSocketWrapper* BoundSocket(UdpSocketManagerPosix* m, CallbackObj obj, IncomingSocketCallback cb, uint16_t port,
                              bool receive) {
  UdpSocketWrapper* s = UdpSocketWrapper::CreateSocket(1, m, obj, cb);
  if (s == nullptr) {
    ADD_FAILURE() << "no socket";
    return nullptr;
  }
  if (!s->Bind(Loopback(port)) || (receive && !s->StartReceiving())) {
    ADD_FAILURE() << "socket not bound to " << port << (receive ? " or not receiving" : "");
    s->CloseBlocking();
    return nullptr;
  }
  return s;
}

TEST(UdpSocketManagerTest, SharedInstanceIsReferenceCounted) {
  uint8_t one = 1;
  UdpSocketManager* a = UdpSocketManager::Create(1, one);
  UdpSocketManager* b = UdpSocketManager::Create(2, one);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, b);                   // the first creator decides
  EXPECT_EQ(1, a->WorkThreads());
  UdpSocketManager::Return();
  Counter counter;
  UdpSocketWrapper* s = UdpSocketWrapper::CreateSocket(1, a, &counter, Counter::Callback);
  ASSERT_NE(nullptr, s);             // still alive after the first release
  s->CloseBlocking();
  UdpSocketManager::Return();
}

TEST(UdpSocketManagerTest, WorkerLimitAndPairing) {
  UdpSocketManagerPosix many;
  uint8_t twelve = 12;
  ASSERT_TRUE(many.Init(1, twelve));
  EXPECT_EQ(12, many.WorkThreads());
  EXPECT_EQ(8, many.WorkerCountForTesting());
  EXPECT_FALSE(many.Init(1, twelve));  // once only

  UdpSocketManagerPosix m;
  uint8_t two = 2;
  ASSERT_TRUE(m.Init(1, two));
  ASSERT_TRUE(m.Start());
  const int expected[] = {0, 0, 1, 1, 0, 0};
  std::vector<UdpSocketWrapper*> sockets;
  for (int w : expected) {
    UdpSocketWrapper* s = UdpSocketWrapper::CreateSocket(1, &m, nullptr, nullptr);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(m.WorkerForTesting(w), static_cast<UdpSocketPosix*>(s)->worker());
    sockets.push_back(s);
  }
  for (UdpSocketWrapper* s : sockets) s->CloseBlocking();  // some still in the add list
}

class SocketDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartOneWorker(&manager_));
    ASSERT_TRUE(ports_.ok());
    port_ = static_cast<uint16_t>(ports_.base());
    socket_ = BoundSocket(&manager_, &counter_, Counter::Callback, port_, false);
    ASSERT_NE(nullptr, socket_);
  }
  void TearDown() override {
    if (socket_ != nullptr) socket_->CloseBlocking();
  }
  // Up to 30 s: a busy machine may serve the worker late.
  void WaitCalls(int n) {
    for (int i = 0; i < 6000 && counter_.calls < n; ++i) usleep(5000);
  }
  UdpSocketManagerPosix manager_;
  Counter counter_;
  UdpSocketWrapper* socket_ = nullptr;
  testing_loopback::PortBlock ports_;
  uint16_t port_ = 0;
  UdpPeer peer_;
};

// A socket delivers nothing before it starts receiving: that is seen on a
// second socket that never starts, since a datagram sent before the start
// may be read after it, and then rightly delivered.
TEST_F(SocketDeliveryTest, DeliversOnlyWholeNonEmptyDatagramsWhileWanted) {
  Counter idle_counter;
  UdpSocketWrapper* idle = BoundSocket(&manager_, &idle_counter, Counter::Callback, port_ + 1, false);
  ASSERT_NE(nullptr, idle);
  peer_.SendTo(port_ + 1, "not wanted");
  ASSERT_TRUE(socket_->StartReceiving());
  peer_.SendTo(port_, "");                       // empty: never delivered
  peer_.SendTo(port_, std::string(3000, 'x'));   // cut by the 2048-byte buffer: dropped
  peer_.SendTo(port_, std::string(2048, 'y'));   // fits exactly
  WaitCalls(1);
  ASSERT_TRUE(socket_->StopReceiving());
  peer_.SendTo(port_, "after stop");
  testing_udp::AwaitDatagramsHandled(&manager_);
  EXPECT_EQ(1, counter_.calls);
  EXPECT_EQ(2048, counter_.last_length);
  EXPECT_EQ(0, idle_counter.calls);
  idle->CloseBlocking();
}

TEST_F(SocketDeliveryTest, SendToAndOptions) {
  const std::string payload = "hello";
  EXPECT_EQ(5, socket_->SendTo(reinterpret_cast<const int8_t*>(payload.data()), 5,
                               Loopback(peer_.port())));
  int tos = -1;
  ASSERT_EQ(0, socket_->SetTOS(0x88));
  EXPECT_EQ(5, socket_->SendTo(reinterpret_cast<const int8_t*>(payload.data()), 5,
                               Loopback(peer_.port())));
  std::string got;
  ASSERT_TRUE(peer_.Receive(&got));
  ASSERT_TRUE(peer_.Receive(&got, &tos));
  EXPECT_EQ(0x88, tos);
  EXPECT_FALSE(socket_->SetQos(0, 0, 0, 0, 0, 0, Loopback(1), 0));
  EXPECT_EQ(-1, socket_->SetPCP(3));
  EXPECT_EQ(0, socket_->ReceiveBuffers());
}

// With no worker thread running (its start failed) nobody completes a close:
// a blocking close returns, and it and a close without waiting (CleanUp)
// shut the descriptor at once; the manager deletes the objects later.
TEST(UdpSocketCloseTest, CloseWithoutWorkerThreadDoesNotHang) {
  UdpSocketManagerPosix m;
  uint8_t one = 1;
  ASSERT_TRUE(m.Init(1, one));
  m.WorkerForTesting(0)->FailThreadStartForTesting();
  EXPECT_FALSE(m.Start());
  const int before = testing_loopback::OpenDescriptors();
  UdpSocketWrapper* s = UdpSocketWrapper::CreateSocket(1, &m, nullptr, nullptr);
  ASSERT_NE(nullptr, s);
  s->CloseBlocking();
  EXPECT_EQ(before, testing_loopback::OpenDescriptors());
  UdpSocketWrapper* t = UdpSocketWrapper::CreateSocket(1, &m, nullptr, nullptr);
  ASSERT_NE(nullptr, t);
  EXPECT_TRUE(static_cast<UdpSocketPosix*>(t)->ValidHandle());  // a reused number is safe
  EXPECT_EQ(before + 1, testing_loopback::OpenDescriptors());
  EXPECT_TRUE(static_cast<UdpSocketPosix*>(t)->CleanUp());
  EXPECT_EQ(before, testing_loopback::OpenDescriptors());
}

// The worker blocks in select without a time-out: a datagram, a new socket,
// a close and the stop each wake it, so none of them waits for traffic.
TEST(UdpSocketCloseTest, WorkerBlockedWithoutTrafficWakesForEveryChange) {
  testing_loopback::PortBlock ports;
  ASSERT_TRUE(ports.ok());
  const uint16_t port = static_cast<uint16_t>(ports.base());
  UdpSocketManagerPosix m;
  ASSERT_NO_FATAL_FAILURE(StartOneWorker(&m));
  Counter counter;
  UdpSocketWrapper* s = BoundSocket(&m, &counter, Counter::Callback, port, true);
  ASSERT_NE(nullptr, s);
  UdpPeer peer;
  for (int round = 0; round < 3; ++round) {
    usleep(30000);  // the worker is asleep in select by now
    peer.SendTo(port, "x");
    for (int i = 0; i < 6000 && counter.calls <= round; ++i) usleep(5000);  // up to 30 s
    EXPECT_EQ(round + 1, counter.calls);
  }
  usleep(30000);
  s->CloseBlocking();  // returns once the sleeping worker let the socket go
  UdpSocketWrapper* idle = UdpSocketWrapper::CreateSocket(1, &m, nullptr, nullptr);
  ASSERT_NE(nullptr, idle);
  usleep(30000);
  EXPECT_TRUE(m.Stop());  // joins a worker asleep with one idle socket
  idle->CloseBlocking();
}

// A delivery that holds on until the test lets it return.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  std::atomic<bool> returned{false};
  static void Callback(CallbackObj obj, const int8_t*, int32_t, const SocketAddress*) {
    auto* g = static_cast<Gate*>(obj);
    g->entered = true;
    while (!g->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g->returned = true;
  }
};

// A socket given up without waiting (CleanUp) while its delivery runs on the
// worker: the give-up does not wait for the delivery, the socket is closed
// once it has returned, and AwaitDeliveries, which the owner of the callback
// object calls before it goes, returns only after it.
TEST(UdpSocketCloseTest, AwaitDeliveriesOutlastsADeliveryFromASocketGivenUp) {
  testing_loopback::PortBlock ports;
  ASSERT_TRUE(ports.ok());
  const uint16_t port = static_cast<uint16_t>(ports.base());
  UdpSocketManagerPosix m;
  ASSERT_NO_FATAL_FAILURE(StartOneWorker(&m));
  UdpPeer peer;
  const int before = testing_loopback::OpenDescriptors();
  Gate gate;
  UdpSocketWrapper* s = BoundSocket(&m, &gate, Gate::Callback, port, true);
  ASSERT_NE(nullptr, s);
  peer.SendTo(port, "x");
  for (int i = 0; i < 30000 && !gate.entered; ++i) usleep(1000);
  ASSERT_TRUE(gate.entered);
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "giving up a delivering socket", [&] {
    EXPECT_TRUE(static_cast<UdpSocketPosix*>(s)->CleanUp());
    std::atomic<bool> awaited{false};
    bool returned_first = false;
    std::thread owner([&] {
      m.AwaitDeliveries();
      returned_first = gate.returned;
      awaited = true;
    });
    // The delivery returns once the wait has ended (which it must not) or
    // after a while.
    for (int i = 0; i < 200 && !awaited; ++i) usleep(1000);
    gate.open = true;
    owner.join();
    EXPECT_TRUE(returned_first);
  });
  EXPECT_TRUE(testing_loopback::DescriptorsComeDownTo(before));
}

// A receive callback that closes a socket of its own worker blocking: the
// socket itself, or another one the worker reads. Waiting there would wait
// for the worker itself: the close returns at once, the worker closes and
// deletes the socket after the delivery, and it goes on serving the others.
struct ClosingReceiver {
  UdpSocketWrapper* to_close = nullptr;
  std::atomic<int> calls{0};
  std::atomic<bool> closed{false};
  static void Callback(CallbackObj obj, const int8_t*, int32_t, const SocketAddress*) {
    auto* r = static_cast<ClosingReceiver*>(obj);
    ++r->calls;
    if (r->to_close != nullptr) {
      r->to_close->CloseBlocking();
      r->to_close = nullptr;
      r->closed = true;
    }
  }
};

TEST(UdpSocketCloseTest, BlockingCloseFromAReceiveCallbackOnItsWorker) {
  for (bool itself : {true, false}) {
    SCOPED_TRACE(itself ? "the socket closes itself" : "it closes the other socket");
    testing_loopback::PortBlock ports;
    ASSERT_TRUE(ports.ok());
    const uint16_t port = static_cast<uint16_t>(ports.base());
    UdpSocketManagerPosix m;
    ASSERT_NO_FATAL_FAILURE(StartOneWorker(&m));
    UdpPeer peer;
    const int before = testing_loopback::OpenDescriptors();
    ClosingReceiver closing;
    ClosingReceiver other;
    UdpSocketWrapper* a = BoundSocket(&m, &closing, ClosingReceiver::Callback, port, true);
    ASSERT_NE(nullptr, a);
    UdpSocketWrapper* b = BoundSocket(&m, &other, ClosingReceiver::Callback, port + 1, true);
    ASSERT_NE(nullptr, b);
    // A pass of the worker after the binds: the worker that closes them
    // comes after them (for the thread checker too).
    m.AwaitDeliveries();
    closing.to_close = itself ? a : b;
    UdpSocketWrapper* survivor = itself ? b : a;
    ClosingReceiver* survivor_receiver = itself ? &other : &closing;
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "a blocking close on the socket's worker", [&] {
      peer.SendTo(port, "close");
      for (int i = 0; i < 30000 && !closing.closed; ++i) usleep(1000);  // up to 30 s
      ASSERT_TRUE(closing.closed.load());
      // The worker still reads its other socket.
      const int calls_before = survivor_receiver->calls.load();
      peer.SendTo(itself ? port + 1 : port, "still there");
      for (int i = 0; i < 30000 && survivor_receiver->calls <= calls_before; ++i) usleep(1000);
      EXPECT_EQ(calls_before + 1, survivor_receiver->calls.load());
      EXPECT_TRUE(testing_loopback::DescriptorsComeDownTo(before + 1)) << "the closed socket's descriptor";
      survivor->CloseBlocking();
    });
    EXPECT_TRUE(testing_loopback::DescriptorsComeDownTo(before));
  }
}

TEST(UdpSocketCloseTest, NoWorkersMeansNoSockets) {
  UdpSocketManagerPosix m;
  uint8_t zero = 0;
  ASSERT_TRUE(m.Init(1, zero));
  EXPECT_EQ(nullptr, UdpSocketWrapper::CreateSocket(1, &m, nullptr, nullptr));
}

}  // namespace
}  // namespace test
}  // namespace webrtc
