#include "kzpc/kzpcommon/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kzpc/kzpcommon/closing_sockets.h"
#include "kzpc/kzpcommon/message_queue.h"
#include "kzpc/kzpcommon/physical_socket_server.h"
#include "kzpc/kzpcommon/time_utils.h"
#include "testing/clock/fake_ms_clock.h"
#include "testing/loopback/loopback_listener.h"

namespace {

using testing_clock::FakeMsClock;

// A socket that takes as many bytes as the test allows and hands out queued
// blocks; events are raised by the test through the signals.
class FakeSocket : public Socket {
 public:
  SocketAddress GetLocalAddress() const override { return SocketAddress(); }
  SocketAddress GetRemoteAddress() const override { return SocketAddress(); }
  int Bind(const SocketAddress&) override { return 0; }
  int Connect(const SocketAddress& addr) override {
    connected_to = addr.ToString();
    state = SOCKET_CONNECTING;
    return 0;
  }
  int Send(const void* pv, size_t cb) override {
    if (hard_error) {
      error = EPIPE;
      return -1;
    }
    size_t n = std::min(cb, accept_bytes);
    if (n == 0) {
      error = EAGAIN;
      return -1;
    }
    wire.append(static_cast<const char*>(pv), n);
    accept_bytes -= n;
    return static_cast<int>(n);
  }
  int SendTo(const void*, size_t, const SocketAddress&) override { return -1; }
  int Recv(void* pv, size_t cb) override {
    if (blocks.empty()) {
      error = EAGAIN;
      return -1;
    }
    std::string b = blocks.front();
    blocks.pop_front();
    size_t n = std::min(cb, b.size());
    memcpy(pv, b.data(), n);
    return static_cast<int>(n);
  }
  int RecvFrom(void*, size_t, SocketAddress*) override { return -1; }
  int Listen(int) override { return -1; }
  Socket* Accept(SocketAddress*) override { return nullptr; }
  int Close() override {
    state = SOCKET_CLOSED;
    ++closes;
    return 0;
  }
  int GetError() const override { return error; }
  void SetError(int e) override { error = e; }
  SocketState GetState() const override { return state; }
  int EstimateMTU(uint16_t*) override { return 0; }
  int GetOption(Option, int*) override { return -1; }
  int SetOption(Option, int) override { return -1; }

  size_t accept_bytes = 1 << 30;
  bool hard_error = false;
  int error = 0;
  SocketState state = SOCKET_CLOSED;
  std::string wire;
  std::string connected_to;
  std::deque<std::string> blocks;
  int closes = 0;
};

std::string Frame(uint32_t type, const std::string& body) {
  std::string f(10, '\0');
  f[0] = 0x0D;
  f[5] = 0x15;
  uint32_t size = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) {
    f[1 + i] = static_cast<char>((type >> (8 * i)) & 0xFF);
    f[6 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  return f + body;
}

class Observer : public os_sigslot::has_slots<> {
 public:
  void Watch(TcpClient* c) {
    c->SignalReadPacket.connect(this, &Observer::OnPacket);
    c->SignalConnect.connect(this, &Observer::OnConnect);
    c->SignalClose.connect(this, &Observer::OnClose);
  }
  void OnPacket(TcpClient*, const char* data, size_t len) { packets.emplace_back(data, len); }
  void OnConnect(TcpClient*) { ++connects; }
  void OnClose(TcpClient*, int err) { closes.push_back(err); }
  std::vector<std::string> packets;
  int connects = 0;
  std::vector<int> closes;
};

template <class Fn>
std::string Logged(Fn fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

class TcpClientFakeTest : public testing::Test {
 protected:
  TcpClientFakeTest() : client_(&sock_) {
    obs_.Watch(&client_);
    client_.SetReconnectForTesting(1, 1, 0);
  }
  void ConnectNow() {
    ASSERT_EQ(0, client_.Connect(SocketAddress("127.0.0.1", 11222)));
    sock_.state = SOCKET_CONNECTED;
    sock_.SignalConnected.emit(&sock_);
  }
  FakeSocket sock_;
  TcpClient client_;
  Observer obs_;
};

TEST_F(TcpClientFakeTest, SendBeforeConnectIsRefused) {
  std::string log = Logged([&] { EXPECT_EQ(-1, client_.SendData("abc", 3)); });
  EXPECT_NE(std::string::npos, log.find("tcp client is not connected")) << log;
  ConnectNow();
  EXPECT_EQ("127.0.0.1:11222", sock_.connected_to);
  EXPECT_EQ(1, obs_.connects);
  log = Logged([&] { sock_.SignalConnected.emit(&sock_); });
  EXPECT_NE(std::string::npos, log.find("tcp client is already connected, ignore the connect event"));
  EXPECT_EQ(1, obs_.connects);
}

TEST_F(TcpClientFakeTest, WouldBlockKeepsTheWholeFrameAndRefusesTheNext) {
  ConnectNow();
  sock_.accept_bytes = 0;
  std::string a(1000, 'a');
  EXPECT_EQ(1000, client_.SendData(a.data(), 1000));
  EXPECT_EQ(1000, client_.remain_len());
  EXPECT_EQ(-2, client_.SendData("bbb", 3));
  sock_.accept_bytes = 1 << 30;
  sock_.SignalWritable.emit(&sock_);
  EXPECT_EQ(0, client_.remain_len());
  EXPECT_EQ(3, client_.SendData("bbb", 3));
  EXPECT_EQ(a + "bbb", sock_.wire);
}

TEST_F(TcpClientFakeTest, PartialSendTailGoesOutFirstAndOnce) {
  ConnectNow();
  std::string a;
  for (int i = 0; i < 1000; ++i) a += static_cast<char>('0' + i % 10);
  sock_.accept_bytes = 300;
  std::string log = Logged([&] { EXPECT_EQ(1000, client_.SendData(a.data(), 1000)); });
  EXPECT_NE(std::string::npos, log.find("push to remain buffer,size=700")) << log;
  sock_.accept_bytes = 200;  // the flush inside SendData moves only part
  EXPECT_EQ(-2, client_.SendData("x", 1));
  EXPECT_EQ(500, client_.remain_len());
  sock_.accept_bytes = 1 << 30;
  EXPECT_EQ(1, client_.SendData("x", 1));  // tail first, then the frame
  EXPECT_EQ(a + "x", sock_.wire);
}

// An empty frame pushes the pending tail out and is taken with nothing on
// the wire: 0 once the tail is out, -2 while part of it waits. It was
// refused (-1, an error line) and left the tail where it was. Null data and
// lengths out of range are still refused.
TEST_F(TcpClientFakeTest, EmptyFrameFlushesThePendingTail) {
  ConnectNow();
  std::string log = Logged([&] { EXPECT_EQ(0, client_.SendData("", 0)); });
  EXPECT_EQ(std::string::npos, log.find("refused")) << log;
  EXPECT_EQ("", sock_.wire);

  sock_.accept_bytes = 4;
  ASSERT_EQ(10, client_.SendData("0123456789", 10));
  sock_.accept_bytes = 2;
  EXPECT_EQ(-2, client_.SendData("", 0));  // part of the tail goes
  EXPECT_EQ("012345", sock_.wire);
  EXPECT_EQ(4, client_.remain_len());
  sock_.accept_bytes = 1 << 30;
  EXPECT_EQ(0, client_.SendData("", 0));  // the rest goes, nothing more
  EXPECT_EQ("0123456789", sock_.wire);
  EXPECT_EQ(0, client_.remain_len());

  struct Case {
    const char* name;
    const char* data;
    int len;
  };
  const Case refused[] = {
      {"null data", nullptr, 0},
      {"negative length", "x", -1},
      {"past the tail buffer", "x", TcpClient::kRemainBufLen + 1},  // refused before a byte is read
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    log = Logged([&] { EXPECT_EQ(-1, client_.SendData(c.data, c.len)); });
    EXPECT_NE(std::string::npos, log.find("tcp SendData refused a frame")) << log;
  }
  EXPECT_EQ("0123456789", sock_.wire);
}

TEST_F(TcpClientFakeTest, HardSendErrorAndClosedSocket) {
  ConnectNow();
  sock_.hard_error = true;
  EXPECT_EQ(-3, client_.SendData("abc", 3));
  sock_.state = SOCKET_CLOSED;
  std::string log = Logged([&] { EXPECT_EQ(-1, client_.SendData("abc", 3)); });
  EXPECT_NE(std::string::npos, log.find("socket is not connected")) << log;
}

TEST_F(TcpClientFakeTest, FramedAndUnframedReceive) {
  ConnectNow();
  std::string f1 = Frame(2325, "\x0a\x01x"), f2 = Frame(2336, "");
  sock_.blocks.push_back(f1 + f2.substr(0, 4));
  sock_.SignalReadable.emit(&sock_);
  sock_.blocks.push_back(f2.substr(4));
  sock_.SignalReadable.emit(&sock_);
  EXPECT_EQ((std::vector<std::string>{f1, f2}), obs_.packets);

  client_.setParseData(false);
  sock_.blocks.push_back(std::string(300, 'r'));
  sock_.SignalReadable.emit(&sock_);
  ASSERT_EQ(3u, obs_.packets.size());
  EXPECT_EQ(300u, obs_.packets[2].size());
}

TEST_F(TcpClientFakeTest, CloseEventsAndForeignSockets) {
  ConnectNow();
  FakeSocket other;
  client_.OnCloseEvent(&other, ECONNRESET);  // not ours: ignored
  EXPECT_TRUE(obs_.closes.empty());
  std::string log = Logged([&] { sock_.SignalClosed.emit(&sock_, 0); });
  EXPECT_EQ((std::vector<int>{0}), obs_.closes);
  EXPECT_EQ(std::string::npos, log.find("reconnect")) << log;
  EXPECT_FALSE(client_.connected());
}

TEST_F(TcpClientFakeTest, RefusedFirstConnectDoesNotProbe) {
  ASSERT_EQ(0, client_.Connect(SocketAddress("127.0.0.1", 11222)));
  std::string log = Logged([&] { sock_.SignalClosed.emit(&sock_, ECONNREFUSED); });
  EXPECT_EQ((std::vector<int>{ECONNREFUSED}), obs_.closes);
  EXPECT_NE(std::string::npos, log.find("tcp client start to reconnect,error=111")) << log;
  EXPECT_EQ(std::string::npos, log.find("tcp client reconnect ret")) << log;
  EXPECT_NE(std::string::npos, log.find("tcp client reconnect failed")) << log;
}

TEST_F(TcpClientFakeTest, OversizedHeadEndsTheConnectionWith255AndNoProbe) {
  client_.SetReconnectForTesting(9, 2, 1000);
  ConnectNow();
  struct Case {
    const char* name;
    std::string size;
    const char* printed;
    const char* logged;
  } cases[] = {
      {"65,513", std::string("\xe9\xff\x00\x00", 4), "pkt_len is invalid:65513\n", "msg_size=65513"},
      {"0xFFFFFFF0", std::string("\xf0\xff\xff\xff", 4), "pkt_len is invalid:-16\n", "msg_size=4294967280"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Observer obs;
    obs.Watch(&client_);
    sock_.state = SOCKET_CONNECTED;
    sock_.SignalConnected.emit(&sock_);
    sock_.closes = 0;
    sock_.blocks.clear();
    sock_.blocks.push_back(Frame(2325, "").substr(0, 6) + c.size + "trailing bytes");
    testing::internal::CaptureStdout();
    std::string log = Logged([&] { sock_.SignalReadable.emit(&sock_); });
    EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
    EXPECT_NE(std::string::npos, log.find("TcpClient::on_pars_error,fd=-1 msg_type=2325 " + std::string(c.logged)))
        << log;
    EXPECT_EQ(std::string::npos, log.find("reconnect")) << log;
    EXPECT_EQ((std::vector<int>{255}), obs.closes);
    EXPECT_EQ(1, sock_.closes);
    EXPECT_FALSE(client_.connected());
    EXPECT_FALSE(client_.reconnecting());
    // Closed and deaf: later events of the socket reach nobody.
    sock_.blocks.push_back("more");
    sock_.SignalReadable.emit(&sock_);
    sock_.SignalClosed.emit(&sock_, ECONNRESET);
    EXPECT_EQ(1u, obs.closes.size());
    client_.InstallCallback();  // for the next case
  }
}

TEST_F(TcpClientFakeTest, CloseEmitsNothing) {
  ConnectNow();
  EXPECT_EQ(0, client_.Close(3));
  EXPECT_EQ(1, sock_.closes);
  sock_.SignalClosed.emit(&sock_, ECONNRESET);  // callbacks are gone
  EXPECT_TRUE(obs_.closes.empty());
  EXPECT_FALSE(client_.connected());
}

TEST(TcpClientTest, UnresolvableHost) {
  PhysicalSocketServer ss;
  TcpClient client(nullptr, &ss);
  std::string log = Logged([&] { EXPECT_EQ(-1, client.Connect(SocketAddress(std::string(64, 'b'), 11222))); });
  EXPECT_NE(std::string::npos, log.find("u_domain_to_ip failed")) << log;
}

// ---- on loopback, with a real socket server ----

using Box = testing_loopback::LoopbackListener;

// The session thread's loop in miniature: a queue over a socket server, on a
// clock the test steps. Each turn waits once in the server (socket events)
// and then runs every message that is due.
class Loop {
 public:
  Loop() : queue_(&ss_, &clock_) {}
  SocketServer* ss() { return &ss_; }
  MessageQueue* queue() { return &queue_; }
  void Turn() {
    ss_.Wait(10, true);
    Message msg;
    while (queue_.Get(&msg, 0)) queue_.Dispatch(&msg);
  }
  bool Until(const std::function<bool()>& pred) {
    for (int i = 0; i < 300 && !pred(); ++i) Turn();
    return pred();
  }
  void Advance(int ms) {
    clock_.Advance(ms);
    Turn();
  }

 private:
  PhysicalSocketServer ss_;
  FakeMsClock clock_;
  MessageQueue queue_;
};

TEST(TcpClientLoopbackTest, ResetConnectionIsReplacedSilentlyAndStartsClean) {
  Box box;
  Loop loop;
  TcpClient client(nullptr, loop.ss(), loop.queue());
  Observer obs;
  obs.Watch(&client);
  ASSERT_EQ(0, client.Connect(SocketAddress("127.0.0.1", box.port())));
  int first = box.Accept();
  ASSERT_TRUE(loop.Until([&] { return obs.connects == 1; }));

  // Half a frame arrives, then the box resets the connection but still
  // listens: the probe succeeds and a new connection replaces the old one.
  std::string f = Frame(2325, "\x0a\x08" "10.0.0.2");
  ASSERT_EQ(5, write(first, f.data(), 5));
  loop.Turn();
  loop.Turn();
  Socket* old_socket = client.socket();
  box.Reset(first);
  std::string log = Logged([&] { ASSERT_TRUE(loop.Until([&] { return client.socket() != old_socket; })); });
  EXPECT_NE(std::string::npos, log.find("tcp client reconnect ok")) << log;
  box.Accept();  // the probe's own connection, already closed by the client
  int second = box.Accept();
  ASSERT_TRUE(loop.Until([&] { return client.socket()->GetState() == SOCKET_CONNECTED; }));
  EXPECT_EQ(1, obs.connects);
  EXPECT_TRUE(obs.closes.empty());
  EXPECT_TRUE(client.connected());
  EXPECT_FALSE(client.reconnecting());

  // The old half frame is gone: the new stream frames from its first byte.
  ASSERT_EQ(static_cast<ssize_t>(f.size()), write(second, f.data(), f.size()));
  ASSERT_TRUE(loop.Until([&] { return !obs.packets.empty(); }));
  EXPECT_EQ((std::vector<std::string>{f}), obs.packets);
  EXPECT_EQ(3, client.SendData("abc", 3));
  EXPECT_EQ("abc", box.ReadSome(second));
}

// A box that resets and then refuses, or drops connection requests: the nine
// probes keep their timing (a refused probe is followed by the 1 s pause, an
// unanswered one waits its 2 s first), but each is a step of the queue, so
// the loop goes on serving meanwhile.
TEST(TcpClientLoopbackTest, ProbesAreTimedStepsOfTheLoop) {
  struct Case {
    const char* name;
    bool drop;          // drop connection requests instead of refusing them
    int probe_wait_ms;  // how long one probe takes before it fails
  } cases[] = {{"refused", false, 0}, {"dropped", true, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Box box;
    Loop loop;
    TcpClient client(nullptr, loop.ss(), loop.queue());
    Observer obs;
    obs.Watch(&client);
    ASSERT_EQ(0, client.Connect(SocketAddress("127.0.0.1", box.port())));
    int conn = box.Accept();
    ASSERT_TRUE(loop.Until([&] { return obs.connects == 1; }));
    if (c.drop) {
      box.StopAnswering();
    } else {
      box.CloseListener();
    }
    testing::internal::CaptureStderr();
    box.Reset(conn);
    ASSERT_TRUE(loop.Until([&] { return client.reconnecting(); }));
    for (int probe = 1; probe <= 9; ++probe) {
      SCOPED_TRACE(probe);
      // The probe runs; the connection is neither given up nor replaced.
      for (int i = 0; i < 5; ++i) loop.Turn();
      EXPECT_TRUE(client.reconnecting());
      EXPECT_TRUE(client.connected());
      EXPECT_EQ(-1, client.SendData("x", 1));
      if (c.probe_wait_ms > 0) {
        loop.Advance(c.probe_wait_ms - 1);
        EXPECT_TRUE(client.reconnecting());
        loop.Advance(1);  // time is up
      }
      loop.Advance(999);
      EXPECT_TRUE(obs.closes.empty());
      loop.Advance(1);  // the pause is over: next probe, or the end
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ((std::vector<int>{ECONNRESET}), obs.closes);
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.reconnecting());
    size_t probes = 0;
    for (size_t at = log.find("tcp client reconnect ret = -1 "); at != std::string::npos;
         at = log.find("tcp client reconnect ret = -1 ", at + 1)) {
      ++probes;
    }
    EXPECT_EQ(9u, probes) << log;
    EXPECT_NE(std::string::npos, log.find("tcp client reconnect failed")) << log;
  }
}

TEST(TcpClientLoopbackTest, CloseEndsTheProbesAtOnce) {
  Box box;
  Loop loop;
  auto client = std::make_unique<TcpClient>(nullptr, loop.ss(), loop.queue());
  Observer obs;
  obs.Watch(client.get());
  ASSERT_EQ(0, client->Connect(SocketAddress("127.0.0.1", box.port())));
  int conn = box.Accept();
  ASSERT_TRUE(loop.Until([&] { return obs.connects == 1; }));
  box.StopAnswering();
  box.Reset(conn);
  ASSERT_TRUE(loop.Until([&] { return client->reconnecting(); }));
  EXPECT_EQ(0, client->Close(0));
  EXPECT_FALSE(client->reconnecting());
  EXPECT_FALSE(client->connected());
  for (int i = 0; i < 12; ++i) loop.Advance(1000);
  EXPECT_TRUE(obs.closes.empty());  // Close emits nothing, and nothing follows
  EXPECT_TRUE(loop.queue()->empty());

  // Destroyed while probing: its steps go with it.
  auto other = std::make_unique<TcpClient>(nullptr, loop.ss(), loop.queue());
  Box box2;
  ASSERT_EQ(0, other->Connect(SocketAddress("127.0.0.1", box2.port())));
  int conn2 = box2.Accept();
  ASSERT_TRUE(loop.Until([&] { return other->socket()->GetState() == SOCKET_CONNECTED && other->connected(); }));
  box2.CloseListener();
  box2.Reset(conn2);
  ASSERT_TRUE(loop.Until([&] { return other->reconnecting(); }));
  other.reset();
  EXPECT_TRUE(loop.queue()->empty());
  for (int i = 0; i < 3; ++i) loop.Advance(1000);
}

TEST(TcpClientLoopbackTest, OrderlyShutdownClosesWithZero) {
  Box box;
  Loop loop;
  TcpClient client(nullptr, loop.ss(), loop.queue());
  Observer obs;
  obs.Watch(&client);
  ASSERT_EQ(0, client.Connect(SocketAddress("127.0.0.1", box.port())));
  int conn = box.Accept();
  ASSERT_TRUE(loop.Until([&] { return obs.connects == 1; }));
  shutdown(conn, SHUT_WR);
  ASSERT_TRUE(loop.Until([&] { return !obs.closes.empty(); }));
  EXPECT_EQ((std::vector<int>{0}), obs.closes);
  EXPECT_FALSE(client.connected());
}

// A close hands the socket to ClosingSockets: everything taken to send, the
// tail the socket had not taken yet included, reaches a box that reads it
// late and keeps writing after the close, followed by the end; no reset.
// Closed at once, the socket answers the box's late bytes with a reset that
// discards what was still unsent.
// A client connected to `box` that closes through `closing`; `conn` is the
// box's end.
struct ClosingClient {
  ClosingClient(Box* box, Loop* loop, int bound_ms)
      : closing(loop->queue(), bound_ms), client(nullptr, loop->ss(), loop->queue()) {
    client.SetClosingSockets(&closing);
    obs.Watch(&client);
    if (client.Connect(SocketAddress("127.0.0.1", box->port())) != 0) return;
    conn = box->Accept();
    connected = loop->Until([&] { return obs.connects == 1; });
  }
  ClosingSockets closing;
  TcpClient client;
  Observer obs;
  int conn = -1;
  bool connected = false;
};

TEST(TcpClientLoopbackTest, CloseLetsWhatWasSentReachASlowBox) {
  Box box;
  Loop loop;
  ClosingClient c(&box, &loop, 60000);
  ASSERT_TRUE(c.connected);
  TcpClient& client = c.client;
  ClosingSockets& closing = c.closing;
  Observer& obs = c.obs;
  const int conn = c.conn;
  ASSERT_EQ(0, client.socket()->SetOption(Socket::OPT_SNDBUF, 4096));

  // The box reads nothing yet: the frame's tail stays with the client.
  std::string frame(TcpClient::kRemainBufLen, '\0');
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>('a' + i % 23);
  ASSERT_EQ(static_cast<int>(frame.size()), client.SendData(frame.data(), static_cast<int>(frame.size())));
  ASSERT_GT(client.remain_len(), 0);
  // A heartbeat of the box that the client has not read, and one after the
  // close.
  ASSERT_EQ(5, write(conn, "beat1", 5));
  loop.Turn();
  EXPECT_EQ(0, client.Close(0));
  EXPECT_EQ(1u, closing.size());
  ASSERT_EQ(5, write(conn, "beat2", 5));

  std::string got;
  bool end = false;
  int error = 0;
  ASSERT_EQ(0, fcntl(conn, F_SETFL, fcntl(conn, F_GETFL) | O_NONBLOCK));
  for (int turn = 0; turn < 3000 && !end && error == 0; ++turn) {
    loop.Turn();
    char buf[1000];  // a slow reader: a little at each turn
    const ssize_t n = read(conn, buf, sizeof(buf));
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n == 0) end = true;
    if (n < 0 && errno != EAGAIN) error = errno;
  }
  EXPECT_EQ(0, error) << strerror(error);
  EXPECT_TRUE(end);
  EXPECT_EQ(frame.size(), got.size());
  EXPECT_TRUE(got == frame);
  EXPECT_TRUE(obs.closes.empty());
  // The box closes its side: the socket is closed then.
  box.Reset(conn);
  ASSERT_TRUE(loop.Until([&] { return closing.size() == 0; }));
}

// How often a ClosingSockets said that its last drain ended.
struct DrainedCount : public os_sigslot::has_slots<> {
  int count = 0;
  void OnDrained() { ++count; }
};

// A box that never closes its side (nor reads) holds the socket until the
// bound, to the millisecond, and not longer.
TEST(TcpClientLoopbackTest, CloseEndsAtItsBoundWhenTheBoxNeverCloses) {
  Box box;
  Loop loop;
  ClosingClient c(&box, &loop, 3000);
  ASSERT_TRUE(c.connected);
  DrainedCount drained;
  c.closing.SignalDrained.connect(&drained, &DrainedCount::OnDrained);
  TcpClient& client = c.client;
  ClosingSockets& closing = c.closing;
  const int conn = c.conn;
  ASSERT_EQ(4, client.SendData("stop", 4));
  const int fd = client.GetSocketFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, client.Close(0));
  // The box sees what was sent and the end at once.
  EXPECT_EQ("stop", box.ReadSome(conn));
  EXPECT_EQ("", box.ReadSome(conn));
  loop.Advance(2999);
  EXPECT_EQ(1u, closing.size());
  EXPECT_NE(-1, fcntl(fd, F_GETFD));
  EXPECT_EQ(0, drained.count);
  loop.Advance(1);
  EXPECT_EQ(0u, closing.size());
  EXPECT_EQ(1, drained.count);
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));
  EXPECT_TRUE(c.obs.closes.empty());
}

// What a box's end of a connection shows once the client is done with it:
// the bytes, then the end (0) or an error.
struct BoxEnd {
  std::string got;
  bool end = false;
  int error = 0;
};

// Reads `conn` (non-blocking) while the loop turns, until the end or an
// error, or about 3,000 turns.
BoxEnd ReadToTheEnd(Loop* loop, int conn) {
  BoxEnd seen;
  fcntl(conn, F_SETFL, fcntl(conn, F_GETFL) | O_NONBLOCK);
  for (int turn = 0; turn < 3000 && !seen.end && seen.error == 0; ++turn) {
    loop->Turn();
    char buf[65536];
    for (;;) {
      const ssize_t n = read(conn, buf, sizeof(buf));
      if (n > 0) {
        seen.got.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) seen.end = true;
      if (n < 0 && errno != EAGAIN) seen.error = errno;
      break;
    }
  }
  return seen;
}

std::string LongFrame() {
  std::string frame(TcpClient::kRemainBufLen, '\0');
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>('a' + i % 23);
  return frame;
}

// A new connection to a box first ends what still drains toward that box:
// nothing of the old connection may reach the box after the new one's
// first bytes (a stop request of the old after a start on the new). What
// the box has not received is reset away, whether the old socket had not
// taken it yet or had it queued; what it received stays received. A drain
// toward another box goes on.
TEST(TcpClientLoopbackTest, ANewConnectionToABoxEndsWhatStillDrainsTowardIt) {
  struct Case {
    const char* name;
    int sndbuf;      // the old socket's send buffer
    bool tail;       // the socket has not taken the whole frame
    bool box_reads;  // the box reads everything before the new connection
    bool reset;      // the box sees the reset (it has not read to the end)
  } cases[] = {
      {"a tail the socket has not taken", 4096, true, false, true},
      {"bytes queued in the socket, not received", 4 << 20, false, false, true},
      {"everything received", 4096, true, true, false},
  };
  const std::string frame = LongFrame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Box box, other_box;
    Loop loop;
    ClosingSockets closing(loop.queue(), 60000);
    // The old connections: one to the box, one to another box, each closed
    // with the frame not yet read by its box.
    auto open = [&](Box* to, int sndbuf, bool tail, int* conn) {
      auto client = std::make_unique<TcpClient>(nullptr, loop.ss(), loop.queue());
      client->SetClosingSockets(&closing);
      Observer obs;
      obs.Watch(client.get());
      EXPECT_EQ(0, client->Connect(SocketAddress("127.0.0.1", to->port())));
      *conn = to->Accept();
      EXPECT_TRUE(loop.Until([&] { return obs.connects == 1; }));
      EXPECT_EQ(0, client->socket()->SetOption(Socket::OPT_SNDBUF, sndbuf));
      EXPECT_EQ(static_cast<int>(frame.size()), client->SendData(frame.data(), static_cast<int>(frame.size())));
      EXPECT_EQ(tail, client->remain_len() > 0);
      EXPECT_EQ(0, client->Close(0));
      return client;
    };
    int old_conn = -1, other_conn = -1;
    auto old_client = open(&box, c.sndbuf, c.tail, &old_conn);
    auto other_client = open(&other_box, 4096, true, &other_conn);
    ASSERT_EQ(2u, closing.size());
    BoxEnd old_end;
    if (c.box_reads) {
      old_end = ReadToTheEnd(&loop, old_conn);
      ASSERT_TRUE(old_end.end);
      ASSERT_EQ(2u, closing.size());  // the box never closes its side
    }

    TcpClient client(nullptr, loop.ss(), loop.queue());
    client.SetClosingSockets(&closing);
    Observer obs;
    obs.Watch(&client);
    ASSERT_EQ(0, client.Connect(SocketAddress("127.0.0.1", box.port())));
    // Ended before the new connection was started; the other drain goes on.
    EXPECT_EQ(1u, closing.size());
    const int conn = box.Accept();
    ASSERT_TRUE(loop.Until([&] { return obs.connects == 1; }));

    const BoxEnd after = ReadToTheEnd(&loop, old_conn);
    old_end.got += after.got;
    if (c.reset) {
      EXPECT_EQ(ECONNRESET, after.error) << strerror(after.error);
      EXPECT_LT(old_end.got.size(), frame.size());
    } else {
      EXPECT_EQ(0, after.error) << strerror(after.error);
      EXPECT_TRUE(old_end.got == frame);
    }
    const BoxEnd other = ReadToTheEnd(&loop, other_conn);
    EXPECT_TRUE(other.end);
    EXPECT_EQ(frame.size(), other.got.size());
    EXPECT_TRUE(other.got == frame);
    ASSERT_EQ(4, client.SendData("next", 4));
    EXPECT_EQ("next", box.ReadSome(conn));
    EXPECT_TRUE(obs.closes.empty());
  }
}

// The same holds for the connection a client makes in place of a broken
// one: a drain toward its box (another client's) ends before it.
TEST(TcpClientLoopbackTest, AReconnectEndsWhatStillDrainsTowardTheBox) {
  Box box;
  Loop loop;
  ClosingSockets closing(loop.queue(), 60000);
  TcpClient client(nullptr, loop.ss(), loop.queue());
  TcpClient old_client(nullptr, loop.ss(), loop.queue());
  for (TcpClient* c : {&client, &old_client}) c->SetClosingSockets(&closing);
  Observer obs, old_obs;
  obs.Watch(&client);
  old_obs.Watch(&old_client);
  ASSERT_EQ(0, client.Connect(SocketAddress("127.0.0.1", box.port())));
  const int conn = box.Accept();
  ASSERT_EQ(0, old_client.Connect(SocketAddress("127.0.0.1", box.port())));
  const int old_conn = box.Accept();
  ASSERT_TRUE(loop.Until([&] { return obs.connects == 1 && old_obs.connects == 1; }));
  ASSERT_EQ(0, old_client.socket()->SetOption(Socket::OPT_SNDBUF, 4096));
  const std::string frame = LongFrame();
  ASSERT_EQ(static_cast<int>(frame.size()), old_client.SendData(frame.data(), static_cast<int>(frame.size())));
  ASSERT_EQ(0, old_client.Close(0));
  ASSERT_EQ(1u, closing.size());

  // The box resets the other connection and still listens: the probe
  // succeeds and the client connects anew, after the drain has ended.
  Socket* broken = client.socket();
  box.Reset(conn);
  ASSERT_TRUE(loop.Until([&] { return client.socket() != broken; }));
  EXPECT_EQ(0u, closing.size());
  const BoxEnd old_end = ReadToTheEnd(&loop, old_conn);
  EXPECT_EQ(ECONNRESET, old_end.error) << strerror(old_end.error);
  EXPECT_LT(old_end.got.size(), frame.size());
  EXPECT_TRUE(obs.closes.empty());
}

// A new connect resets the drains toward its box with the client's lock
// held: the end of the last drain is told afterwards, from the queue, never
// from inside the connect.
TEST(TcpClientLoopbackTest, TheEndOfTheLastDrainIsToldFromTheQueueAfterANewConnect) {
  Box box;
  Loop loop;
  ClosingSockets closing(loop.queue(), 60000);
  DrainedCount drained;
  closing.SignalDrained.connect(&drained, &DrainedCount::OnDrained);
  TcpClient old_client(nullptr, loop.ss(), loop.queue());
  old_client.SetClosingSockets(&closing);
  Observer old_obs;
  old_obs.Watch(&old_client);
  ASSERT_EQ(0, old_client.Connect(SocketAddress("127.0.0.1", box.port())));
  box.Accept();
  ASSERT_TRUE(loop.Until([&] { return old_obs.connects == 1; }));
  ASSERT_EQ(0, old_client.Close(0));
  ASSERT_EQ(1u, closing.size());  // the box never closes its side

  TcpClient client(nullptr, loop.ss(), loop.queue());
  client.SetClosingSockets(&closing);
  ASSERT_EQ(0, client.Connect(SocketAddress("127.0.0.1", box.port())));
  EXPECT_EQ(0u, closing.size());
  EXPECT_EQ(0, drained.count);
  loop.Turn();
  EXPECT_EQ(1, drained.count);
}

// A box that never stops sending after the close: each read event gives
// the loop back, so the bound still ends the drain. Reads stop at a cap only
// so that a drain stuck in one event ends the test instead of hanging it.
TEST(TcpClientLoopbackTest, ABoxThatNeverStopsSendingIsClosedAtTheBound) {
  struct Seen {
    int64_t reads = 0;
    bool stuck = false;
    int closes = 0;
  };
  class EndlessSocket : public FakeSocket {
   public:
    explicit EndlessSocket(Seen* seen) : seen_(seen) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
        s_ = fds[0];
        other_ = fds[1];
      }
      state = SOCKET_CONNECTED;
    }
    ~EndlessSocket() override {
      if (s_ >= 0) ::close(s_);
      if (other_ >= 0) ::close(other_);
    }
    int Recv(void*, size_t cb) override {
      if (++seen_->reads > 1000000) {
        seen_->stuck = true;
        error = EAGAIN;
        return -1;
      }
      return static_cast<int>(cb);
    }
    int Close() override {
      ++seen_->closes;
      return FakeSocket::Close();
    }

   private:
    Seen* seen_;
    int other_ = -1;
  };

  Loop loop;
  ClosingSockets closing(loop.queue(), 3000);
  Seen seen;
  auto* socket = new EndlessSocket(&seen);
  ASSERT_GE(socket->GetDescriptor(), 0);
  closing.Add(socket, "stop", 4);
  EXPECT_EQ("stop", socket->wire);
  EXPECT_FALSE(seen.stuck);
  EXPECT_GT(seen.reads, 0);
  for (int event = 0; event < 3; ++event) {
    socket->SignalReadable(socket);
    EXPECT_FALSE(seen.stuck);
  }
  EXPECT_EQ(1u, closing.size());
  EXPECT_EQ(0, seen.closes);
  loop.Advance(2999);
  EXPECT_EQ(1u, closing.size());
  loop.Advance(1);
  EXPECT_EQ(0u, closing.size());
  EXPECT_EQ(1, seen.closes);
  EXPECT_FALSE(seen.stuck);
}

}  // namespace
