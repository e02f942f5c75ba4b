#include "kzpc/kzpcommon/physical_socket_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/loopback/loopback_listener.h"

namespace {

// The loopback peer, addressed as the socket server takes it.
class Listener : public testing_loopback::LoopbackListener {
 public:
  SocketAddress address() const { return SocketAddress("127.0.0.1", port()); }
};

int ClosedPort() { return testing_loopback::ClosedLoopbackPort(); }

class Recorder : public os_sigslot::has_slots<> {
 public:
  void Watch(Socket* s) {
    s->SignalReadable.connect(this, &Recorder::OnReadable);
    s->SignalWritable.connect(this, &Recorder::OnWritable);
    s->SignalConnected.connect(this, &Recorder::OnConnected);
    s->SignalClosed.connect(this, &Recorder::OnClosed);
  }
  void OnReadable(Socket* s) {
    events.push_back("read");
    if (on_read) on_read(s);
  }
  void OnWritable(Socket*) { events.push_back("write"); }
  void OnConnected(Socket*) { events.push_back("connect"); }
  void OnClosed(Socket*, int err) {
    events.push_back("close");
    close_error = err;
  }
  std::vector<std::string> events;
  int close_error = -100;
  std::function<void(Socket*)> on_read;
};

// Waits in slices until pred holds (bounded by count, not by time).
bool PumpUntil(PhysicalSocketServer* ss, const std::function<bool()>& pred, int slices = 200) {
  for (int i = 0; i < slices && !pred(); ++i) ss->Wait(20, true);
  return pred();
}

TEST(PhysicalSocketServerTest, ConnectThenOneWritableThenQuiet) {
  Listener box;
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> s(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  ASSERT_NE(nullptr, s);
  Recorder rec;
  rec.Watch(s.get());
  ASSERT_EQ(0, s->Connect(box.address()));
  EXPECT_EQ(SOCKET_CONNECTING, s->GetState());
  EXPECT_EQ(-1, s->Connect(box.address()));
  EXPECT_EQ(EALREADY, s->GetError());
  ASSERT_TRUE(PumpUntil(&ss, [&] { return rec.events.size() >= 2; }));
  EXPECT_EQ(SOCKET_CONNECTED, s->GetState());
  for (int i = 0; i < 3; ++i) ss.Wait(0, true);
  EXPECT_EQ((std::vector<std::string>{"connect", "write"}), rec.events);
  EXPECT_EQ(box.port(), s->GetRemoteAddress().port());
  EXPECT_EQ("127.0.0.1", s->GetLocalAddress().ipaddr().ToString());
}

TEST(PhysicalSocketServerTest, RefusedConnectClosesWithError) {
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> s(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  Recorder rec;
  rec.Watch(s.get());
  ASSERT_EQ(0, s->Connect(SocketAddress("127.0.0.1", ClosedPort())));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return !rec.events.empty(); }));
  EXPECT_EQ((std::vector<std::string>{"close"}), rec.events);
  EXPECT_EQ(ECONNREFUSED, rec.close_error);
  EXPECT_EQ(SOCKET_CLOSED, s->GetState());
}

TEST(PhysicalSocketServerTest, PeerCloseIsReadableThenClosedWithZero) {
  Listener box;
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> s(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  Recorder rec;
  rec.Watch(s.get());
  std::vector<int> recv_results;
  rec.on_read = [&](Socket* sock) {
    char buf[16];
    recv_results.push_back(sock->Recv(buf, sizeof(buf)));
  };
  ASSERT_EQ(0, s->Connect(box.address()));
  int peer = box.Accept();
  ASSERT_TRUE(PumpUntil(&ss, [&] { return rec.events.size() >= 2; }));
  ASSERT_EQ(3, write(peer, "abc", 3));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return !recv_results.empty(); }));
  shutdown(peer, SHUT_WR);
  // An end of stream with nothing pending is seen by the loop's peek.
  ASSERT_TRUE(PumpUntil(&ss, [&] { return rec.close_error != -100; }));
  EXPECT_EQ((std::vector<std::string>{"connect", "write", "read", "close"}), rec.events);
  EXPECT_EQ((std::vector<int>{3}), recv_results);
  EXPECT_EQ(0, rec.close_error);
  EXPECT_EQ(SOCKET_CLOSED, s->GetState());
  // A receive at the end of stream defers the close: -1 with EAGAIN.
  char buf[4];
  EXPECT_EQ(-1, s->Recv(buf, sizeof(buf)));
  EXPECT_EQ(EAGAIN, s->GetError());
  EXPECT_TRUE(s->GetState() == SOCKET_CLOSED);
}

TEST(PhysicalSocketServerTest, PeerResetClosesWithTheResetError) {
  Listener box;
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> s(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  Recorder rec;
  rec.Watch(s.get());
  ASSERT_EQ(0, s->Connect(box.address()));
  int peer = box.Accept();
  ASSERT_TRUE(PumpUntil(&ss, [&] { return rec.events.size() >= 2; }));
  box.Reset(peer);
  ASSERT_TRUE(PumpUntil(&ss, [&] { return rec.close_error != -100; }));
  EXPECT_EQ("close", rec.events.back());
  EXPECT_EQ(ECONNRESET, rec.close_error);
}

TEST(PhysicalSocketServerTest, HandlerClosingItsSocketEndsTheWalkAndOthersAreServedLater) {
  Listener box;
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> a(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  std::unique_ptr<Socket> b(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  ASSERT_LT(a->GetDescriptor(), b->GetDescriptor());
  Recorder ra, rb;
  ra.Watch(a.get());
  rb.Watch(b.get());
  ASSERT_EQ(0, a->Connect(box.address()));
  ASSERT_EQ(0, b->Connect(box.address()));
  int pa = box.Accept();
  int pb = box.Accept();
  ASSERT_TRUE(PumpUntil(&ss, [&] { return ra.events.size() >= 2 && rb.events.size() >= 2; }));
  ra.on_read = [&](Socket* s) { s->Close(); };
  rb.on_read = [&](Socket* s) {
    char buf[8];
    s->Recv(buf, sizeof(buf));
  };
  ASSERT_EQ(1, write(pa, "x", 1));
  ASSERT_EQ(1, write(pb, "y", 1));
  usleep(20000);  // let both bytes arrive so one select reports both
  testing::internal::CaptureStderr();
  ss.Wait(50, true);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ("read", ra.events.back());
  EXPECT_EQ("read", rb.events.back());
  EXPECT_NE(std::string::npos, log.find("we will break the loop because iterator has been changed")) << log;
  EXPECT_EQ(1u, ss.DispatcherCountForTesting());
}

TEST(PhysicalSocketServerTest, WaitWithoutIoTouchesNoSocket) {
  Listener box;
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> s(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  Recorder rec;
  rec.Watch(s.get());
  ASSERT_EQ(0, s->Connect(box.address()));
  ss.Wait(20, false);
  EXPECT_TRUE(rec.events.empty());
  EXPECT_TRUE(ss.Wait(0, true));  // a poll
}

TEST(PhysicalSocketServerTest, RegistrationRules) {
  PhysicalSocketServer ss;
  std::unique_ptr<SocketDispatcher> a(static_cast<SocketDispatcher*>(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM)));
  ASSERT_EQ(1u, ss.DispatcherCountForTesting());
  // A second dispatcher over the same descriptor leaves the first in place.
  SocketDispatcher twin(a->GetDescriptor(), &ss);
  EXPECT_TRUE(ss.Add(&twin));
  EXPECT_EQ(1u, ss.DispatcherCountForTesting());
  twin.PhysicalSocket::Close();  // not through the server: keep a's entry
  a->Close();
  EXPECT_EQ(0u, ss.DispatcherCountForTesting());
  EXPECT_EQ(0, a->Close());
}

TEST(PhysicalSocketServerTest, DescriptorBeyondSelectSetIsRefused) {
  rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur <= FD_SETSIZE + 10) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, FD_SETSIZE + 64);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur <= FD_SETSIZE + 10) GTEST_SKIP() << "descriptor limit too low";
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int high = dup2(fd, FD_SETSIZE + 5);
  close(fd);
  ASSERT_EQ(FD_SETSIZE + 5, high);
  PhysicalSocketServer ss;
  testing::internal::CaptureStderr();
  Socket* wrapped = ss.WrapSocket(high);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, wrapped);
  EXPECT_NE(std::string::npos, log.find("does not fit the select set")) << log;
  EXPECT_EQ(0u, ss.DispatcherCountForTesting());
  EXPECT_EQ(-1, fcntl(high, F_GETFD));  // closed, not leaked
}

TEST(PhysicalSocketServerTest, OptionsAndAccept) {
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> listener(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  int value = 0;
  EXPECT_EQ(-1, listener->GetOption(static_cast<Socket::Option>(4), &value));
  EXPECT_EQ(-1, listener->SetOption(Socket::OPT_DONTFRAGMENT, 1));
  EXPECT_EQ(0, listener->SetOption(Socket::OPT_REUSEADDR, 1));
  EXPECT_EQ(0, listener->GetOption(Socket::OPT_REUSEADDR, &value));
  EXPECT_NE(0, value);
  ASSERT_EQ(0, listener->Bind(SocketAddress("127.0.0.1", 0)));
  ASSERT_EQ(0, listener->Listen(4));
  Recorder rec;
  rec.Watch(listener.get());
  std::unique_ptr<Socket> client(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  ASSERT_EQ(0, client->Connect(listener->GetLocalAddress()));
  ASSERT_TRUE(PumpUntil(&ss, [&] { return !rec.events.empty(); }));
  SocketAddress from;
  std::unique_ptr<Socket> accepted(listener->Accept(&from));
  ASSERT_NE(nullptr, accepted);
  EXPECT_EQ(SOCKET_CONNECTED, accepted->GetState());
  EXPECT_EQ(client->GetLocalAddress().port(), from.port());
  EXPECT_EQ(3u, ss.DispatcherCountForTesting());
}

}  // namespace
