// The signalling runtime against the simulated box (tools/sim_box), each on
// its own side of a private network-namespace lab (tools/sim_box/netns.py):
// client 10.0.0.1, boxes 10.0.0.2 and 10.0.0.3. The client side runs in a
// thread that has entered the client namespace; the box is a separate Python
// process started inside its namespace. Nothing leaves the lab.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/message_logger.h"
#include "kzpc/kzpcommon/message_queue.h"
#include "kzpc/kzpcommon/msg_codec.h"
#include "kzpc/kzpcommon/physical_socket_server.h"
#include "kzpc/kzpcommon/socket_utils.h"
#include "kzpc/kzpcommon/tcp_client.h"
#include "protoc_out/kzpgpb/kzp_c2ds.pb.h"
#include "testing/sim_box/sim_box_process.h"

namespace {

const char kPython[] = "/usr/bin/python3";

// The process id keeps the labs of parallel test runs apart: pid 1234567 gives the tag "e234567"
// and the client namespace "kzpe234567-client". RunLab hands the same tag to the script, so the
// names opened by InNamespace have to follow this pattern.
std::string Tag() { return "e" + std::to_string(getpid() % 1000000); }
std::string Ns(const std::string& role) { return "kzp" + Tag() + "-" + role; }

// Returns the raw status from system(), so only a comparison with 0 means anything. The script's
// stdout is dropped, but its stderr still reaches the test output.
int RunLab(const char* verb) {
  std::string cmd = std::string(kPython) + " " KZP_SOURCE_DIR "/tools/sim_box/netns.py " + verb + " " + Tag() +
                    " >/dev/null";
  return system(cmd.c_str());
}

// Runs fn on a thread that has entered the namespace `ns`.
void InNamespace(const std::string& ns, const std::function<void()>& fn) {
  // setns moves only the calling thread, so a short-lived thread enters the namespace and the
  // test's own thread stays where it was. A socket belongs to the namespace of the thread that
  // creates it, hence loops and clients are built inside fn. The join keeps the by-reference
  // captures valid. A failed ASSERT in here or in fn leaves only that function; the test body goes
  // on after the join.
  std::thread([&] {
    int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << ns;
    ASSERT_EQ(0, setns(fd, CLONE_NEWNET)) << strerror(errno);
    close(fd);
    fn();
  }).join();
}

// Records what one client signals, for the predicates given to Pump. It has no lock: the tests
// pump the loop and read these fields on the same thread.
class Peer : public os_sigslot::has_slots<> {
 public:
  explicit Peer(TcpClient* c) {
    c->SignalReadPacket.connect(this, &Peer::OnPacket);
    c->SignalConnect.connect(this, &Peer::OnConnect);
    c->SignalClose.connect(this, &Peer::OnClose);
  }
  void OnPacket(TcpClient*, const char* data, size_t len) {
    // A packet that does not decode leaves no trace, so Count sees well-formed messages only. The
    // type is checked before the body is cast, because static_cast would not notice a different
    // message.
    MsgDecoder dec(data, len);
    if (dec.result() == ME_OK) types.push_back(static_cast<int>(dec.head().msg_type()));
    if (dec.result() == ME_OK && dec.head().msg_type() == 2323) {
      codes.push_back(static_cast<const kzp::StartProjectionResponse*>(dec.body())->code());
    }
  }
  void OnConnect(TcpClient*) { ++connects; }
  void OnClose(TcpClient*, int err) { closes.push_back(err); }
  int Count(int type) const { return static_cast<int>(std::count(types.begin(), types.end(), type)); }
  std::vector<int> types;
  std::vector<int> codes;
  int connects = 0;
  std::vector<int> closes;
};

int SendStart(TcpClient* client) {
  kzp::StartProjectionRequest req;
  req.set_self_ip("10.0.0.1");
  req.set_self_port(11111);
  req.set_self_app_version("kzpcds_version=1.0.1.20150827");
  MsgEncoder enc(2322, &req);
  return client->SendData(enc.frame(), enc.frame_len());
}

// The address is free text, which lets a test blow the frame up to any size that still encodes. An
// encoding failure gives -100, distinct from the -2 that the unsent-tail test expects from a full
// socket.
int SendHeartbeat(TcpClient* client, const std::string& ip) {
  kzp::ProjectionHeartBeat hb;
  hb.set_self_ip(ip);
  MsgEncoder enc(2325, &hb);
  return enc.result() == ME_OK ? client->SendData(enc.frame(), enc.frame_len()) : -100;
}

class SignallingE2ETest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The checks short-circuit: without root or a writable /var/run the lab script is not started
    // at all, and every test skips in SetUp.
    lab_ok_ = geteuid() == 0 && access("/var/run", W_OK) == 0 && RunLab("up") == 0;
  }
  // Runs even if "up" failed or was not tried, so a half-built lab is taken down too.
  static void TearDownTestSuite() { RunLab("down"); }
  void SetUp() override {
    if (!lab_ok_) GTEST_SKIP() << "needs root and iproute2 for private network namespaces";
    VKX::MessageLogger::setMaxEnabled(VKX::VkWarningMsg);  // keep the test output readable
  }
  void TearDown() override { VKX::MessageLogger::setMaxEnabled(VKX::VkDebugMsg); }

  // The session thread's loop: a queue over a socket server, which runs the
  // socket events and the clients' probe steps.
  struct Loop {
    // Declared before the queue, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse.
    PhysicalSocketServer ss;
    MessageQueue queue{&ss};
  };
  // Runs the loop in slices of 20 ms until pred holds (bounded by count).
  static bool Pump(Loop* loop, const std::function<bool()>& pred, int slices = 500) {
    for (int i = 0; i < slices && !pred(); ++i) {
      Message msg;
      if (loop->queue.Get(&msg, 20)) loop->queue.Dispatch(&msg);
    }
    return pred();
  }

  static bool lab_ok_;
};
bool SignallingE2ETest::lab_ok_ = false;

TEST_F(SignallingE2ETest, OwnAddressRuleOnVethLinks) {
  std::string out;
  int result = 0;
  InNamespace(Ns("lip1"), [&] { result = get_local_ip_by_prefix("", out); });
  EXPECT_EQ(0, result);
  EXPECT_EQ("10.8.0.3", out);
  uint32_t remembered = get_local_ip();
  InNamespace(Ns("lip2"), [&] { result = get_local_ip_by_prefix("", out); });
  EXPECT_EQ(-1, result);
  EXPECT_EQ("", out);
  EXPECT_EQ(remembered, get_local_ip());
  InNamespace(Ns("client"), [&] { result = get_local_ip_by_prefix("", out); });
  EXPECT_EQ("10.0.0.1", out);
}

TEST_F(SignallingE2ETest, StartAnswersAndHeartbeatsBothWays) {
  SimBoxProcess box1("10.0.0.2:11222", {"--heartbeat-interval", "0.2"}, Ns("box1"));
  SimBoxProcess box2("10.0.0.3:11222", {"--answer", "busy"}, Ns("box2"));
  InNamespace(Ns("client"), [&] {
    Loop loop;
    // Both boxes must be listening before the clients connect, or a connect could be refused.
    ASSERT_TRUE(Pump(&loop, [&] { return box1.Count({"\"ready\""}) && box2.Count({"\"ready\""}); }));
    TcpClient c1(nullptr, &loop.ss, &loop.queue), c2(nullptr, &loop.ss, &loop.queue);
    Peer p1(&c1), p2(&c2);
    ASSERT_EQ(0, c1.Connect(SocketAddress("10.0.0.2", 11222)));
    ASSERT_EQ(0, c2.Connect(SocketAddress("10.0.0.3", 11222)));
    // Connect returning 0 only means the attempt has started; sending waits for the connect
    // signal.
    ASSERT_TRUE(Pump(&loop, [&] { return p1.connects == 1 && p2.connects == 1; }));
    EXPECT_GT(SendStart(&c1), 0);
    EXPECT_GT(SendStart(&c2), 0);
    ASSERT_TRUE(Pump(&loop, [&] { return p1.Count(2325) >= 2 && !p2.codes.empty(); })) << box1.Dump();
    EXPECT_EQ((std::vector<int>{0}), p1.codes);
    EXPECT_EQ((std::vector<int>{38}), p2.codes);
    EXPECT_EQ(0, p2.Count(2325));  // no heartbeats from a busy box
    EXPECT_GT(SendHeartbeat(&c1, "10.0.0.1"), 0);
    ASSERT_TRUE(Pump(&loop, [&] { return box1.Count({"\"recv\"", "\"type\": 2325", "10.0.0.1"}) == 1; }));
    EXPECT_EQ(1, box1.Count({"\"recv\"", "\"type\": 2322", "\"self_port\": 11111"}));
  });
}

TEST_F(SignallingE2ETest, UnsentTailCompletesWhenTheBoxReadsAgain) {
  SimBoxProcess box("10.0.0.2:11222", {"--no-heartbeats"}, Ns("box1"));
  InNamespace(Ns("client"), [&] {
    Loop loop;
    ASSERT_TRUE(Pump(&loop, [&] { return box.Count({"\"ready\""}) > 0; }));
    TcpClient client(nullptr, &loop.ss, &loop.queue);
    Peer peer(&client);
    // A send buffer far smaller than one of the 60,000-character frames below, so that a frame can
    // be taken in part.
    ASSERT_EQ(0, client.socket()->SetOption(Socket::OPT_SNDBUF, 16384));
    ASSERT_EQ(0, client.Connect(SocketAddress("10.0.0.2", 11222)));
    // The kernel can complete the client's connect before the box has accepted it, so the box's
    // own event is awaited as well.
    ASSERT_TRUE(Pump(&loop, [&] { return peer.connects == 1 && box.Count({"\"connect\""}) == 1; }));
    EXPECT_TRUE(box.Command("reading off"));
    loop.ss.Wait(100, true);
    // Big frames until the socket stops taking them: the last one's tail waits.
    std::string big(60000, 'x');
    int accepted = 0;
    int result = 0;
    for (int i = 0; i < 400; ++i) {
      result = SendHeartbeat(&client, big);
      if (result < 0) break;
      // Counts the frame whose tail is still waiting, but not the refused one. If seven sends
      // succeed and the eighth returns -2, the box must log exactly seven valid heartbeats.
      ++accepted;
      loop.ss.Wait(0, true);
    }
    // Rules out the other ways out of the loop: 400 frames all taken, or an encoding failure.
    ASSERT_EQ(-2, result);
    ASSERT_GT(client.remain_len(), 0);
    EXPECT_TRUE(box.Command("reading on"));
    // An empty remainder shows only that the socket took the bytes; the box may still be reading
    // them, so its log gets a wait of its own.
    ASSERT_TRUE(Pump(&loop, [&] { return client.remain_len() == 0; }, 1000));
    ASSERT_TRUE(Pump(&loop, [&] { return box.Count({"\"recv\"", "\"type\": 2325", "\"valid\": true"}) == accepted; },
                     1000))
        << accepted << " sent\n" << box.Dump();
    EXPECT_EQ(0, box.Count({"frame_error"}));
  });
}

TEST_F(SignallingE2ETest, ResetConnectionIsReplacedByProbe) {
  SimBoxProcess box("10.0.0.2:11222", {"--no-heartbeats"}, Ns("box1"));
  InNamespace(Ns("client"), [&] {
    Loop loop;
    ASSERT_TRUE(Pump(&loop, [&] { return box.Count({"\"ready\""}) > 0; }));
    TcpClient client(nullptr, &loop.ss, &loop.queue);
    Peer peer(&client);
    ASSERT_EQ(0, client.Connect(SocketAddress("10.0.0.2", 11222)));
    ASSERT_TRUE(Pump(&loop, [&] { return peer.connects == 1; }));
    EXPECT_GT(SendStart(&client), 0);
    ASSERT_TRUE(Pump(&loop, [&] { return peer.codes.size() == 1; }));
    Socket* before = client.socket();
    EXPECT_TRUE(box.Command("reset"));
    // The old pointer is only compared, never followed, as its socket may be gone by then.
    ASSERT_TRUE(Pump(&loop, [&] { return client.socket() != before && client.socket()->GetState() == SOCKET_CONNECTED; }));
    // The replacement is silent: the peer hears neither a second connect nor a close.
    EXPECT_EQ(1, peer.connects);
    EXPECT_TRUE(peer.closes.empty());
    EXPECT_GT(SendHeartbeat(&client, "10.0.0.1"), 0);
    // conn 1 was reset, conn 2 was the probe; the heartbeat arrives on conn 3.
    ASSERT_TRUE(Pump(&loop, [&] { return box.Count({"\"recv\"", "\"type\": 2325", "\"conn\": 3"}) == 1; }))
        << box.Dump();
  });
}

TEST_F(SignallingE2ETest, CloseCodes) {
  SimBoxProcess box("10.0.0.2:11222", {"--no-heartbeats"}, Ns("box1"));
  InNamespace(Ns("client"), [&] {
    Loop loop;
    ASSERT_TRUE(Pump(&loop, [&] { return box.Count({"\"ready\""}) > 0; }));
    TcpClient client(nullptr, &loop.ss, &loop.queue);
    client.SetReconnectForTesting(2, 1, 0);
    Peer peer(&client);
    ASSERT_EQ(0, client.Connect(SocketAddress("10.0.0.2", 11222)));
    ASSERT_TRUE(Pump(&loop, [&] { return peer.connects == 1; }));
    // The box, still listening, sends a head announcing 65,513 bytes: the
    // framing error closes the connection at once, code 255, and the box is
    // not probed or connected again.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(box.Command("raw 0d1509000015e9ff0000"));
    // The result is kept and checked only after the capture has ended; an ASSERT here would return
    // with stdout still captured.
    bool closed = Pump(&loop, [&] { return !peer.closes.empty(); });
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(closed);
    EXPECT_EQ((std::vector<int>{255}), peer.closes);
    EXPECT_NE(std::string::npos, printed.find("pkt_len is invalid:65513")) << printed;
    ASSERT_TRUE(Pump(&loop, [&] { return box.Count({"\"disconnect\""}) == 1; }));
    // The predicate never holds, so this simply runs the loop for up to half a second, giving an
    // unwanted probe or second close the time to show up.
    Pump(&loop, [] { return false; }, 25);
    EXPECT_EQ(1, box.Count({"\"connect\""})) << box.Dump();
    EXPECT_EQ((std::vector<int>{255}), peer.closes);

    EXPECT_TRUE(box.Command("listen off"));
    // The next connect must find the port closed, so the box has to confirm it first.
    ASSERT_TRUE(Pump(&loop, [&] { return box.Count({"\"unlisten\""}) == 1; }));

    // A first connect that is refused: no probe, the refusal is the code.
    TcpClient refused(nullptr, &loop.ss, &loop.queue);
    Peer rp(&refused);
    // Returns 0 although the box refuses: the refusal arrives later through the close signal, with
    // the errno value as its code.
    ASSERT_EQ(0, refused.Connect(SocketAddress("10.0.0.2", 11222)));
    ASSERT_TRUE(Pump(&loop, [&] { return !rp.closes.empty(); }));
    EXPECT_EQ(ECONNREFUSED, rp.closes[0]);
    EXPECT_EQ(0, rp.connects);
  });
}

}  // namespace
