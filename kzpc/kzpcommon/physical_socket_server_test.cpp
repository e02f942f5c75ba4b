#include "kzpc/kzpcommon/physical_socket_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/message_logger.h"
#include "common/text/string.h"
#include "kzpc/kzpcommon/message_queue.h"
#include "kzpc/kzpcommon/thread.h"
#include "testing/loopback/loopback_listener.h"
#include "testing/watchdog/finish_within.h"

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

// Connects a new socket of `ss` to `box` and pumps until it is connected
// (its connect and first writable event seen); the box side's descriptor
// goes to *peer.
Socket* ConnectedSocket(PhysicalSocketServer* ss, Listener* box, Recorder* rec, int* peer) {
  Socket* s = ss->CreateAsyncSocket(AF_INET, SOCK_STREAM);
  if (s == nullptr) return nullptr;
  rec->Watch(s);
  if (s->Connect(box->address()) != 0) return s;
  *peer = box->Accept();
  PumpUntil(ss, [&] { return rec->events.size() >= 2; });
  return s;
}

// Waits (up to 10 s) until each of `fds` has something to read.
bool AllReadable(const std::vector<int>& fds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
    poll(polled.data(), polled.size(), 100);
    if (std::all_of(polled.begin(), polled.end(), [](const pollfd& p) { return (p.revents & POLLIN) != 0; })) {
      return true;
    }
  }
  return false;
}

// A one-way flag between threads.
class Flag {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Waits in the server in slices, as the session thread does, until stopped.
class ServingThread {
 public:
  explicit ServingThread(PhysicalSocketServer* ss) : thread_([this, ss] {
    while (!stop_) ss->Wait(20, true);
  }) {}
  ~ServingThread() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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

// A socket closed or deleted on another thread while its handler runs: the
// close waits for the handler to end, so the handler still has its socket
// and the server never touches the socket again. The handler gives the
// close a while to finish should it not wait (on a correct server it never
// does, and the handler always waits the whole while).
TEST(PhysicalSocketServerTest, CloseOrDeleteOnAnotherThreadWaitsForTheRunningHandler) {
  constexpr std::chrono::milliseconds kCloseWindow(200);
  for (bool delete_it : {false, true}) {
    SCOPED_TRACE(delete_it ? "delete" : "close");
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "a close beside a running handler", [&] {
      Listener box;
      PhysicalSocketServer ss;
      Recorder rec;
      int peer = -1;
      Socket* s = ConnectedSocket(&ss, &box, &rec, &peer);
      ASSERT_EQ(2u, rec.events.size());
      Flag in_handler;
      Flag closed;
      bool closed_during_handler = true;
      int fd_at_handler_end = -1;
      rec.on_read = [&](Socket* sock) {
        in_handler.Set();
        closed_during_handler = closed.WaitFor(kCloseWindow);
        fd_at_handler_end = sock->GetDescriptor();
        char c;
        sock->Recv(&c, 1);
      };
      ServingThread server(&ss);
      ASSERT_EQ(1, write(peer, "x", 1));
      ASSERT_TRUE(in_handler.WaitFor(std::chrono::seconds(30)));
      if (delete_it) {
        delete s;
      } else {
        s->Close();
      }
      closed.Set();
      server.Stop();
      EXPECT_FALSE(closed_during_handler);
      EXPECT_EQ(0u, ss.DispatcherCountForTesting());
      if (!delete_it) {
        EXPECT_NE(-1, fd_at_handler_end);
        EXPECT_EQ(-1, s->GetDescriptor());
        delete s;
      }
    });
  }
}

// Sockets with data always waiting (one byte is read per event), closed or
// deleted one by one on another thread while the server serves them all; a
// socket made there after each close must get no event it did not ask for.
// No handler runs for a socket once its close or deletion has returned.
TEST(PhysicalSocketServerTest, SocketsClosedAndDeletedOnAnotherThreadWhileServed) {
  constexpr int kSockets = 12;
  class Reader : public os_sigslot::has_slots<> {
   public:
    void OnReadable(Socket* s) {
      if (gone) ++late;
      char c;
      s->Recv(&c, 1);
      ++reads;
    }
    void OnAnyOther(Socket*) { ++unasked; }
    std::atomic<bool> gone{false};
    std::atomic<int> reads{0};
    std::atomic<int> late{0};
    std::atomic<int> unasked{0};
  };
  testing_watchdog::FinishWithin(std::chrono::seconds(120), "closing sockets beside the server", [&] {
    Listener box;
    PhysicalSocketServer ss;
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<Socket*> sockets;
    std::vector<int> peers;
    for (int i = 0; i < kSockets; ++i) {
      readers.emplace_back(new Reader);
      Recorder rec;
      int peer = -1;
      Socket* s = ConnectedSocket(&ss, &box, &rec, &peer);
      ASSERT_EQ(2u, rec.events.size());
      s->SignalReadable.connect(readers.back().get(), &Reader::OnReadable);
      sockets.push_back(s);
      peers.push_back(peer);
    }
    const std::string data(4096, 'd');
    for (int peer : peers) ASSERT_EQ(static_cast<ssize_t>(data.size()), write(peer, data.data(), data.size()));
    Reader fresh_events;
    std::vector<std::unique_ptr<Socket>> fresh;
    ServingThread server(&ss);
    for (int i = 0; i < kSockets; ++i) {
      SCOPED_TRACE(i);
      Reader& r = *readers[i];
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (r.reads == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ASSERT_GT(r.reads, 0);
      if (i % 2 == 0) {
        sockets[i]->Close();
        r.gone = true;
        delete sockets[i];
      } else {
        delete sockets[i];
        r.gone = true;
      }
      fresh.emplace_back(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
      fresh.back()->SignalReadable.connect(&fresh_events, &Reader::OnAnyOther);
      fresh.back()->SignalWritable.connect(&fresh_events, &Reader::OnAnyOther);
      fresh.back()->SignalConnected.connect(&fresh_events, &Reader::OnAnyOther);
    }
    fresh.clear();  // deleted while the server still waits
    server.Stop();
    for (int i = 0; i < kSockets; ++i) EXPECT_EQ(0, readers[i]->late) << i;
    EXPECT_EQ(0, fresh_events.unasked);
    EXPECT_EQ(0u, ss.DispatcherCountForTesting());
  });
}

// Every kind of socket the server hands out may outlive it: deleted, closed
// and then deleted, or closed while the server lives and deleted after it,
// the socket touches nothing of the destroyed server (the sanitizer build
// stops at any use of it). The server leaves the sockets' descriptors open.
TEST(PhysicalSocketServerTest, SocketsOutliveTheirServer) {
  enum class End { kDelete, kCloseThenDelete, kClosedBeforeDeletedAfter };
  const struct {
    const char* name;
    std::function<Socket*(PhysicalSocketServer*, Listener*)> make;
  } kinds[] = {
      {"registered, unconnected", [](PhysicalSocketServer* ss, Listener*) {
         return ss->CreateAsyncSocket(AF_INET, SOCK_STREAM);
       }},
      {"registered, connecting", [](PhysicalSocketServer* ss, Listener* box) {
         Socket* s = ss->CreateAsyncSocket(AF_INET, SOCK_STREAM);
         if (s != nullptr) {
           EXPECT_EQ(0, s->Connect(box->address()));
         }
         return s;
       }},
      {"registered, connected", [](PhysicalSocketServer* ss, Listener* box) {
         Recorder rec;
         int peer = -1;
         Socket* s = ConnectedSocket(ss, box, &rec, &peer);
         EXPECT_EQ(2u, rec.events.size());
         return s;
       }},
      {"wrapped descriptor", [](PhysicalSocketServer* ss, Listener*) {
         return ss->WrapSocket(socket(AF_INET, SOCK_STREAM, 0));
       }},
      {"plain", [](PhysicalSocketServer* ss, Listener*) { return ss->CreateSocket(AF_INET, SOCK_STREAM); }},
  };
  const struct {
    const char* name;
    End end;
  } ends[] = {{"deleted", End::kDelete},
              {"closed, then deleted", End::kCloseThenDelete},
              {"closed before, deleted after", End::kClosedBeforeDeletedAfter}};
  for (const auto& kind : kinds) {
    for (const auto& end : ends) {
      SCOPED_TRACE(testing::Message() << kind.name << ", " << end.name);
      Listener box;
      std::unique_ptr<PhysicalSocketServer> ss(new PhysicalSocketServer);
      Socket* s = kind.make(ss.get(), &box);
      ASSERT_NE(nullptr, s);
      if (end.end == End::kClosedBeforeDeletedAfter) {
        EXPECT_EQ(0, s->Close());
      }
      const int fd = s->GetDescriptor();
      ss.reset();
      if (end.end == End::kCloseThenDelete) {
        EXPECT_NE(-1, fcntl(fd, F_GETFD));
        EXPECT_EQ(0, s->Close());
        EXPECT_EQ(-1, s->GetDescriptor());
        EXPECT_EQ(SOCKET_CLOSED, s->GetState());
      }
      delete s;
    }
  }
}

// Once the server is gone, what its socket would need it for fails cleanly:
// a listening socket accepts nothing (the connection stays queued) and a
// closed socket cannot make a new descriptor, which nothing would serve.
TEST(PhysicalSocketServerTest, WhatNeedsTheServerFailsOnceItIsGone) {
  std::unique_ptr<PhysicalSocketServer> ss(new PhysicalSocketServer);
  std::unique_ptr<Socket> listener(ss->CreateAsyncSocket(AF_INET, SOCK_STREAM));
  ASSERT_NE(nullptr, listener);
  ASSERT_EQ(0, listener->Bind(SocketAddress("127.0.0.1", 0)));
  ASSERT_EQ(0, listener->Listen(4));
  std::unique_ptr<Socket> closed(ss->CreateAsyncSocket(AF_INET, SOCK_STREAM));
  ASSERT_NE(nullptr, closed);
  ASSERT_EQ(0, closed->Close());
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(-1, client);
  sockaddr_storage addr;
  size_t len = listener->GetLocalAddress().ToSockAddrStorage(&addr);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(len)));
  ASSERT_TRUE(AllReadable({listener->GetDescriptor()}));
  ss.reset();

  SocketAddress from;
  EXPECT_EQ(nullptr, listener->Accept(&from));
  EXPECT_EQ(EBADF, listener->GetError());
  EXPECT_TRUE(AllReadable({listener->GetDescriptor()}));  // still queued

  Listener box;
  EXPECT_EQ(-1, closed->Connect(box.address()));
  EXPECT_EQ(-1, closed->GetDescriptor());
  EXPECT_EQ(SOCKET_CLOSED, closed->GetState());
  close(client);
}

// The server destroyed on one thread while another closes and deletes its
// sockets, some of them connected: each close and deletion finds the server
// either still there or detached, never half gone.
TEST(PhysicalSocketServerTest, SocketsClosedAndDeletedWhileTheServerIsDestroyed) {
  constexpr int kRounds = 20;
  constexpr int kSockets = 8;
  testing_watchdog::FinishWithin(std::chrono::seconds(120), "a server destroyed beside its sockets' closes", [&] {
    Listener box;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      std::unique_ptr<PhysicalSocketServer> ss(new PhysicalSocketServer);
      std::vector<Socket*> sockets;
      for (int i = 0; i < kSockets; ++i) {
        Socket* s = ss->CreateAsyncSocket(AF_INET, SOCK_STREAM);
        ASSERT_NE(nullptr, s);
        if (i % 2 == 0) {
          ASSERT_EQ(0, s->Connect(box.address()));
        }
        sockets.push_back(s);
      }
      Flag go;
      std::thread closer([&] {
        go.WaitFor(std::chrono::seconds(30));
        for (int i = 0; i < kSockets; ++i) {
          if (i % 3 != 0) sockets[i]->Close();
          delete sockets[i];
        }
      });
      go.Set();
      ss.reset();
      closer.join();
    }
  });
}

// Occupies every free descriptor up to the highest one open, so that the
// next descriptors are handed out in order and a closed one is the first
// handed out again.
class DescriptorHoles {
 public:
  DescriptorHoles() {
    int top = -1;
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (dirent* entry = readdir(dir)) top = std::max(top, atoi(entry->d_name));
      closedir(dir);
    }
    while (true) {
      int fd = open("/dev/null", O_RDONLY);
      if (fd < 0 || fd > top) {
        if (fd >= 0) close(fd);
        break;
      }
      held_.push_back(fd);
    }
  }
  ~DescriptorHoles() {
    for (int fd : held_) close(fd);
  }

 private:
  std::vector<int> held_;
};

// A handler closes a socket that the same select reported ready, later in
// the walk, and a new descriptor takes its number at once: what select said
// of the old socket must reach neither a new socket of the server (which
// asked for nothing) nor a descriptor the server does not know (which stays
// ready for ever and would keep the wait from ending).
TEST(PhysicalSocketServerTest, ReusedDescriptorInheritsNothingFromTheClosedOne) {
  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "a socket of the server" : "a plain socket");
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "a wait after a descriptor was reused", [&] {
      DescriptorHoles holes;
      Listener box;
      PhysicalSocketServer ss;
      Recorder ra, rb, rc;
      int pa = -1, pb = -1, pc = -1;
      std::unique_ptr<Socket> a(ConnectedSocket(&ss, &box, &ra, &pa));
      Socket* b = ConnectedSocket(&ss, &box, &rb, &pb);
      std::unique_ptr<Socket> c(ConnectedSocket(&ss, &box, &rc, &pc));  // keeps b's number in the sets
      ASSERT_LT(a->GetDescriptor(), b->GetDescriptor());
      ASSERT_LT(b->GetDescriptor(), c->GetDescriptor());
      const int b_fd = b->GetDescriptor();
      Recorder fresh_rec;
      std::unique_ptr<Socket> fresh;
      int plain = -1;
      ra.on_read = [&](Socket* s) {
        char buf[8];
        s->Recv(buf, sizeof(buf));
        delete b;
        if (registered) {
          fresh.reset(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
          fresh_rec.Watch(fresh.get());
        } else {
          plain = socket(AF_INET, SOCK_STREAM, 0);
        }
      };
      ASSERT_EQ(1, write(pa, "x", 1));
      ASSERT_EQ(1, write(pb, "y", 1));
      ASSERT_TRUE(AllReadable({a->GetDescriptor(), b_fd}));
      ss.Wait(50, true);
      ASSERT_EQ("read", ra.events.back());
      if (registered) {
        ASSERT_EQ(b_fd, fresh->GetDescriptor());
        for (int i = 0; i < 3; ++i) ss.Wait(0, true);
        EXPECT_TRUE(fresh_rec.events.empty());
      } else {
        EXPECT_EQ(b_fd, plain);
        close(plain);
      }
    });
  }
}

}  // namespace

namespace {

// ---- a peer that never stops sending, a stepped wall clock ----

// A socket that is always readable: one end of a stream pair wrapped by the
// server; each read event takes one byte and puts one back from the other
// end, as a peer sending without pause would.
class EndlessSender {
 public:
  explicit EndlessSender(PhysicalSocketServer* ss) {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    peer_ = fds[1];
    socket_.reset(ss->WrapSocket(fds[0]));
    rec_.Watch(socket_.get());
    rec_.on_read = [this](Socket* s) {
      char ch;
      if (s->Recv(&ch, 1) == 1) ++reads_;
      EXPECT_EQ(1, write(peer_, "x", 1));
    };
    EXPECT_EQ(1, write(peer_, "x", 1));
  }
  ~EndlessSender() {
    socket_.reset();
    close(peer_);
  }
  int reads() const { return reads_; }

 private:
  int peer_ = -1;
  std::unique_ptr<Socket> socket_;
  Recorder rec_;
  std::atomic<int> reads_{0};
};

TEST(PhysicalSocketServerTest, AWaitEndsWithThePassAfterItsStopTimeThoughSocketsStayReady) {
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "a wait never ended while a socket stayed readable", [] {
    PhysicalSocketServer ss;
    EndlessSender sender(&ss);
    // A poll serves what is ready once and returns.
    EXPECT_TRUE(ss.Wait(0, true));
    EXPECT_EQ(1, sender.reads());
    // A wait with time left goes on serving; it ends after its time.
    EXPECT_TRUE(ss.Wait(20, true));
    EXPECT_GT(sender.reads(), 1);
  });
}

TEST(PhysicalSocketServerTest, APeerKeepingItsSocketReadableDoesNotHoldPostedMessages) {
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "a posted message stayed behind a busy socket", [] {
    PhysicalSocketServer ss;
    EndlessSender sender(&ss);
    Thread t(&ss);
    struct Handler : MessageHandler {
      void OnMessage(Message*) override { flag.Set(); }
      Flag flag;
    } h;
    ASSERT_TRUE(t.Start());
    // The socket is served meanwhile: the thread is in its waits.
    while (sender.reads() < 10) std::this_thread::yield();
    t.Post(&h, 1);
    EXPECT_TRUE(h.flag.WaitFor(std::chrono::seconds(30)));
    t.Stop();
  });
}

// The wall clock as the process sees it, moved by `wall_offset_s` seconds
// (the clock stepped by an administrator or a time daemon).
std::atomic<long> wall_offset_s{0};

}  // namespace

extern "C" int gettimeofday(struct timeval* tv, void* /*tz*/) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tv->tv_sec = ts.tv_sec + wall_offset_s.load();
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

namespace {

TEST(PhysicalSocketServerTest, AWallClockSteppedBackDoesNotStretchAWait) {
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "a wait stretched by a wall clock stepped back", [] {
    Listener box;
    PhysicalSocketServer ss;
    Recorder rec;
    int peer = -1;
    std::unique_ptr<Socket> s(ConnectedSocket(&ss, &box, &rec, &peer));
    ASSERT_NE(nullptr, s);
    rec.on_read = [&](Socket* sock) {
      char buf[8];
      sock->Recv(buf, sizeof(buf));
      wall_offset_s = -3600;  // stepped back an hour while the wait runs
    };
    ASSERT_EQ(1, write(peer, "x", 1));
    ASSERT_TRUE(AllReadable({s->GetDescriptor()}));
    EXPECT_TRUE(ss.Wait(50, true));
    wall_offset_s = 0;
    EXPECT_EQ("read", rec.events.back());
  });
}

// ---- a peer's last words before a reset ----

TEST(PhysicalSocketServerTest, DataSentBeforeAResetIsReadBeforeTheClose) {
  struct Case {
    const char* name;
    bool connect_seen_first;  // the reset comes after the connect event, or before any wait
  };
  const Case cases[] = {{"connected, then data and reset", true}, {"data and reset before the first wait", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener box;
    PhysicalSocketServer ss;
    std::unique_ptr<Socket> s(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
    Recorder rec;
    rec.Watch(s.get());
    std::string got;
    rec.on_read = [&](Socket* sock) {
      char buf[64];
      int n = sock->Recv(buf, sizeof(buf));
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    };
    ASSERT_EQ(0, s->Connect(box.address()));
    int peer = box.Accept();
    if (c.connect_seen_first) {
      ASSERT_TRUE(PumpUntil(&ss, [&] { return rec.events.size() >= 2; }));
    }
    ASSERT_EQ(4, write(peer, "stop", 4));
    box.Reset(peer);
    // The reset has reached the socket (poll leaves its error pending).
    pollfd p{s->GetDescriptor(), POLLIN, 0};
    for (int i = 0; i < 1000 && (p.revents & (POLLERR | POLLHUP)) == 0; ++i) poll(&p, 1, 10);
    ASSERT_NE(0, p.revents & (POLLERR | POLLHUP));
    ASSERT_TRUE(PumpUntil(&ss, [&] { return rec.close_error != -100; }));
    EXPECT_EQ("stop", got);
    EXPECT_EQ("close", rec.events.back());
    EXPECT_EQ(ECONNRESET, rec.close_error);
    EXPECT_EQ(SOCKET_CLOSED, s->GetState());
  }
}

// ---- the error number of a connect ----

// A log handler whose every write fails, as on a full file system.
void FailingLogWrite(VKX::VkLoggingMessageType, const VKX::MessageLogContext&, const VKX::String&) { errno = ENOSPC; }

TEST(PhysicalSocketServerTest, AFailingLogWriteDoesNotTurnAPendingConnectIntoAFailure) {
  Listener box;
  PhysicalSocketServer ss;
  std::unique_ptr<Socket> s(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  Recorder rec;
  rec.Watch(s.get());
  VKX::VkLogMessageHandler old = VKX::installMessageHandler(&FailingLogWrite);
  const int result = s->Connect(box.address());
  const int error = s->GetError();
  VKX::installMessageHandler(old);
  ASSERT_EQ(0, result) << "error " << error;
  EXPECT_EQ(SOCKET_CONNECTING, s->GetState());
  EXPECT_EQ(EINPROGRESS, error);
  box.Accept();
  ASSERT_TRUE(PumpUntil(&ss, [&] { return !rec.events.empty(); }));
  EXPECT_EQ("connect", rec.events.front());
}

}  // namespace
