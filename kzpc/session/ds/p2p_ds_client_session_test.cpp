// The projection session against the simulated box on loopback addresses of
// its own (127.x.y.z), with a short heartbeat tick and a recording capture
// path. Each test starts its boxes as Python processes.
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kzpc/kzpc_utils/verf_code.h"
#include "kzpc/kzpcommon/msg_codec.h"
#include "protoc_out/kzpgpb/kzp_c2ds.pb.h"
#include "testing/hex/hex.h"
#include "testing/log_lines/log_lines.h"
#include "testing/loopback/loopback_net.h"
#include "testing/session_callback/recording_session_callback.h"
#include "testing/sim_box/sim_box_process.h"
#include "testing/watchdog/finish_within.h"

namespace {

const char kLocalIp[] = "127.9.9.9";

struct CaptureLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(const std::string& c) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(c);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // The capture is started right after the accept callback, on the session thread.
  std::vector<std::string> WaitCalls(size_t n) {
    for (int i = 0; i < 500 && Calls().size() < n; ++i) usleep(10 * 1000);
    return Calls();
  }
};

class RecordingCapture : public DesktopCapture {
 public:
  explicit RecordingCapture(std::shared_ptr<CaptureLog> log) : log_(std::move(log)) {}
  int startDesktopCapture(const std::string* ips, int count, int port, int quality, const char* version) override {
    std::string call = "start";
    for (int i = 0; i < count; ++i) call += " " + ips[i];
    call += " " + std::to_string(count) + " " + std::to_string(port) + " " + std::to_string(quality) + " " + version;
    log_->Add(call);
    return 0;
  }
  int stopDesktopCapture() override {
    log_->Add("stop");
    return 0;
  }

 private:
  std::shared_ptr<CaptureLog> log_;
};

std::string Code(const std::string& ip) {
  char code[6];
  EXPECT_EQ(0, kzpc_utils::get_verf_code_from_ip(ip.c_str(), code));
  return code;
}

// The simulated box takes raw frames as hex digits without separators.
std::string Hex(const char* data, int len) { return testing_hex::Hex(data, static_cast<size_t>(len), ""); }

std::string Recv(int type) { return "\"type\": " + std::to_string(type); }
const char kRecvEvent[] = "\"event\": \"recv\"";
const char kConnectEvent[] = "\"event\": \"connect\"";
const char kDisconnectEvent[] = "\"event\": \"disconnect\"";

// Polls `pred` until it holds or `timeout_ms` has passed.
bool Eventually(const std::function<bool()>& pred, int timeout_ms = 10000) {
  for (int waited = 0; !pred(); waited += 5) {
    if (waited >= timeout_ms) return false;
    usleep(5 * 1000);
  }
  return true;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A loopback net of this case's own, so parallel tests never share a box address.
    ASSERT_TRUE(net_.ok());
    prefix_ = net_.prefix();
    capture_log_ = std::make_shared<CaptureLog>();
    options_.log_file.clear();
    options_.tick_ms = 50;
    options_.stop_pause_ms = 20;
    options_.conference_pause_ms = 0;
    options_.local_ip = [] { return std::string(kLocalIp); };
    auto log = capture_log_;
    options_.capture_factory = [log] { return std::unique_ptr<DesktopCapture>(new RecordingCapture(log)); };
  }
  void TearDown() override {
    if (proxy_) proxy_->terminate();
  }

  std::string BoxIp(int n) { return prefix_ + std::to_string(n + 1 + 10 * (counter_++)); }

  std::unique_ptr<SimBoxProcess> StartBox(const std::string& ip, std::vector<std::string> args) {
    std::unique_ptr<SimBoxProcess> box(new SimBoxProcess(ip + ":11222", args));
    EXPECT_TRUE(box->WaitReady()) << box->Dump();
    return box;
  }

  void Init(IP2PDsClientSessionCb* callback = nullptr) {
    proxy_.reset(new P2PDsClientSessionProxy(callback != nullptr ? callback : &callback_, options_));
    ASSERT_EQ(0, proxy_->init());
  }

  P2PDsClientSettings Settings(const std::vector<std::string>& ips, int mode = ProjectionMode_Stream) {
    P2PDsClientSettings s;
    s.link_num = static_cast<int>(ips.size());
    s.projection_mode = mode;
    for (size_t i = 0; i < ips.size(); ++i) {
      s.verf_code[i] = Code(ips[i]);
      snprintf(s.file_url[i], sizeof(s.file_url[i]), "http://viewer.test/doc?box=%zu&viewToken=secret%zu", i, i);
    }
    snprintf(s.file_suffix, sizeof(s.file_suffix), "pptx");
    return s;
  }

  testing_loopback::LoopbackNet net_;
  std::string prefix_;
  int counter_ = 0;
  P2PDsClientSessionOptions options_;
  std::shared_ptr<CaptureLog> capture_log_;
  RecordingSessionCallback callback_;
  std::unique_ptr<P2PDsClientSessionProxy> proxy_;
};

TEST_F(SessionTest, DesktopProjectionRunsAndStops) {
  std::string ip = BoxIp(0);
  auto box = StartBox(ip, {"--version", "1.0.9.20160101"});
  Init();
  ASSERT_EQ(0, proxy_->startProjection(Settings({ip})));
  ASSERT_TRUE(callback_.WaitFor("accept")) << box->Dump();

  auto starts = box->Lines({kRecvEvent, Recv(2322)});
  ASSERT_EQ(1u, starts.size()) << box->Dump();
  for (const char* field : {"\"self_ip\": \"127.9.9.9\"", "\"self_port\": 11111",
                            "\"self_app_version\": \"kzpcds_version=1.0.1.20150827\"", "\"peer_render_layout\": 1"}) {
    EXPECT_NE(std::string::npos, starts[0].find(field)) << field << "\n" << starts[0];
  }
  std::vector<std::string> calls = capture_log_->WaitCalls(1);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("start " + ip + " 1 11111 0 1.0.9.20160101", calls[0]);

  EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2325)}, 3)) << box->Dump();
  ASSERT_EQ(0, proxy_->stopProjection());
  EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)})) << box->Dump();
  EXPECT_EQ("stop", capture_log_->Calls().back());
  EXPECT_EQ(1, callback_.Count("accept"));
  EXPECT_EQ(0, callback_.Count("stop"));
}

TEST_F(SessionTest, RejectAndBusyReachTheCallback) {
  struct Case {
    std::vector<std::string> args;
    std::string event;
  } cases[] = {
      {{"--answer", "reject", "--reject-reason", "7"}, "reject 7"},
      {{"--answer", "reject"}, "reject 0"},
      {{"--answer", "busy"}, "busy"},
  };
  Init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    std::string ip = BoxIp(0);
    auto box = StartBox(ip, c.args);
    ASSERT_EQ(0, proxy_->startProjection(Settings({ip})));
    EXPECT_TRUE(callback_.WaitFor(c.event)) << box->Dump();
    EXPECT_EQ(0, proxy_->cancelProjection());
    EXPECT_TRUE(capture_log_->Calls().empty());
  }
  EXPECT_EQ(0, callback_.Count("accept"));
}

// Two boxes, one of which refuses the start (reject or busy): the window
// shows the refusal and cancels, and that cancel tells each other box that
// was sent the start and did not refuse it to stop, once; a refusing box
// gets no stop request.
TEST_F(SessionTest, CancelAfterARefusalStopsTheBoxesThatDidNotRefuse) {
  struct Case {
    const char* name;
    std::vector<std::string> box1;
    std::vector<std::string> box2;
    const char* event;
    int box1_stops;
  } cases[] = {
      {"box 2 busy after box 1's accept", {}, {"--answer", "busy", "--answer-delay", "0.3"}, "busy", 1},
      {"box 2 rejects after box 1's accept", {}, {"--answer", "reject", "--answer-delay", "0.3"}, "reject 0", 1},
      {"box 2 busy before box 1's accept", {"--answer-delay", "0.3"}, {"--answer", "busy"}, "busy", 1},
  };
  Init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ip1 = BoxIp(0);
    const std::string ip2 = BoxIp(1);
    auto box1 = StartBox(ip1, c.box1);
    auto box2 = StartBox(ip2, c.box2);
    const int events_before = callback_.Count(c.event);
    ASSERT_EQ(0, proxy_->startProjection(Settings({ip1, ip2})));
    ASSERT_TRUE(callback_.WaitFor(c.event, events_before + 1)) << box1->Dump() << box2->Dump();
    // Box 1 was sent the start; in the last row its accept may race the
    // cancel, and it is told to stop either way.
    ASSERT_TRUE(box1->WaitFor({kRecvEvent, Recv(2322)})) << box1->Dump();
    ASSERT_EQ(0, proxy_->cancelProjection());
    EXPECT_TRUE(box1->WaitFor({kDisconnectEvent})) << box1->Dump();
    EXPECT_TRUE(box2->WaitFor({kDisconnectEvent})) << box2->Dump();
    EXPECT_EQ(c.box1_stops, box1->Count({kRecvEvent, Recv(2324)})) << box1->Dump();
    EXPECT_EQ(0, box2->Count({kRecvEvent, Recv(2324)})) << box2->Dump();
    // Nothing more is owed: a later stop sends nothing.
    ASSERT_EQ(0, proxy_->stopProjection());
    EXPECT_EQ(c.box1_stops, box1->Count({kRecvEvent, Recv(2324)})) << box1->Dump();
    EXPECT_EQ(0, callback_.Count("accept"));
  }
}

// A box that takes connections and then neither answers, reads nor closes
// (plain descriptors, on a free port of the box address).
class SilentBox {
 public:
  explicit SilentBox(const std::string& ip) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    socklen_t len = sizeof(addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentBox() {
    for (int fd : accepted_) close(fd);
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // Whether `fd` has bytes to read (the client's start request, sent once
  // the client saw the connection up) within `timeout_ms`.
  static bool Readable(int fd, int timeout_ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
  }
  // The next connection, or -1 when none comes within `timeout_ms`.
  int Accept(int timeout_ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return -1;
    const int fd = accept(fd_, nullptr, nullptr);
    if (fd >= 0) accepted_.push_back(fd);
    return fd;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

// A Disconnect from a box that never closes its side: the next start
// connects at once all the same (the old socket, reset as it starts, holds
// nothing up), and terminate, with that box's sockets still draining,
// returns once the close bound has passed, not before and not much after.
TEST_F(SessionTest, ClosedConnectionsDrainOnTheirOwnAndTerminateEndsAtTheBound) {
  const std::string ip = BoxIp(0);
  SilentBox box(ip);
  ASSERT_GT(box.port(), 0);
  options_.box_port = box.port();
  options_.close_bound_ms = 1500;
  Init();
  ASSERT_EQ(0, proxy_->startProjection(Settings({ip})));
  const int first = box.Accept();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(SilentBox::Readable(first));
  ASSERT_EQ(0, proxy_->stopProjection());
  ASSERT_EQ(0, proxy_->startProjection(Settings({ip})));
  const int second = box.Accept();
  ASSERT_GE(second, 0);
  ASSERT_TRUE(SilentBox::Readable(second));
  // The last close starts its bound inside the cancel, after this.
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_EQ(0, proxy_->cancelProjection());
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "terminate", [&] { ASSERT_EQ(0, proxy_->terminate()); });
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
  EXPECT_GE(took.count(), 1500 - 1);  // the queue's clock counts whole milliseconds
  std::printf("terminate returned %lld ms after the last close\n", static_cast<long long>(took.count()));
}

// With the path fine, a stop and a start right after it, as fast as the
// calls can come, behave as ever: the box reads the old connection's stop
// request once, before the new start, and the new projection runs, also on
// a box that ends its one projection on a stop request from any connection.
TEST_F(SessionTest, StopAndAnImmediateStartReachTheBoxInTheirOrder) {
  const std::string ip = BoxIp(0);
  auto box = StartBox(ip, {"--one-projection"});
  testing_log::LogLines log;
  Init();
  ASSERT_EQ(0, proxy_->startProjection(Settings({ip})));
  ASSERT_TRUE(callback_.WaitFor("accept")) << box->Dump();
  ASSERT_EQ(0, proxy_->stopProjection());
  ASSERT_EQ(0, proxy_->startProjection(Settings({ip})));
  ASSERT_TRUE(callback_.WaitFor("accept", 2)) << box->Dump();
  // The client's heartbeats on the new connection: it still projects.
  ASSERT_TRUE(box->WaitFor({kRecvEvent, Recv(2325), "\"conn\": 2,"}, 3)) << box->Dump();

  std::vector<int> order;  // starts and stops, as the box read them
  for (const std::string& e : box->Lines({kRecvEvent})) {
    const int type = SimBoxProcess::Field(e, "type");
    if (type == 2322 || type == 2324) order.push_back(type);
  }
  EXPECT_EQ((std::vector<int>{2322, 2324, 2322}), order) << box->Dump();
  EXPECT_EQ(0, box->Count({"\"event\": \"projection_ended\""})) << box->Dump();
  EXPECT_EQ(0, callback_.Count("stop"));
  std::printf("the old connection's socket was %s\n",
              log.Count("reset, a new connection to its peer starts") > 0 ? "reset at the new connect" : "drained");
}

// Records which tick of the session the accept and the stop came after (the
// session thread runs the ticks and the callbacks one after the other).
class TickStampedCallback : public RecordingSessionCallback {
 public:
  explicit TickStampedCallback(std::shared_ptr<std::atomic<int>> ticks) : ticks_(std::move(ticks)) {}
  void onAcceptProjection() override {
    at_accept = ticks_->load();
    RecordingSessionCallback::onAcceptProjection();
  }
  void onStopProjection() override {
    at_stop = ticks_->load();
    RecordingSessionCallback::onStopProjection();
  }
  std::atomic<int> at_accept{-1};
  std::atomic<int> at_stop{-1};

 private:
  std::shared_ptr<std::atomic<int>> ticks_;
};

TEST_F(SessionTest, SilentBoxStopsTheProjectionAtTheFortyFifthTick) {
  options_.tick_ms = 20;
  // Each tick reads the wall clock once (20 ms on per read): the count tells
  // the ticks apart however late a loaded machine runs them or the box answers.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  options_.wall_clock_ms = [ticks] { return static_cast<uint64_t>(++*ticks) * 20; };
  std::string ip = BoxIp(0);
  auto box = StartBox(ip, {"--no-heartbeats"});
  TickStampedCallback callback(ticks);
  Init(&callback);
  const int at_start = ticks->load();
  ASSERT_EQ(0, proxy_->startProjection(Settings({ip})));
  ASSERT_TRUE(callback.WaitFor("accept")) << box->Dump();
  ASSERT_TRUE(callback.WaitFor("stop", 1, 20000));
  // The 45th tick since the start stops it (one more may have run between
  // reading the count and the start).
  const int to_stop = callback.at_stop - at_start;
  EXPECT_TRUE(to_stop == 45 || to_stop == 46) << to_stop;
  // Ticks before the answer count too, but send nothing; every later tick
  // but the stopping one sends a heartbeat: at most 44.
  const int sent = callback.at_stop - callback.at_accept - 1;
  EXPECT_GE(sent, 1);
  EXPECT_LE(sent, 44);
  // The box logs what it read in its own time: wait for those, then a little
  // for any beyond them.
  box->WaitFor({kRecvEvent, Recv(2325)}, sent, 10000);
  usleep(200 * 1000);
  EXPECT_EQ(sent, box->Count({kRecvEvent, Recv(2325)}));
  EXPECT_EQ(1, callback.Count("stop"));
}

// A start of no boxes (link_num 0 or less) is accepted and starts nothing:
// the ticks find the session idle, and no silent-box stop ever comes.
TEST_F(SessionTest, StartOfNoBoxesLeavesTheTicksIdle) {
  options_.tick_ms = 20;
  auto ticks = std::make_shared<std::atomic<int>>(0);
  options_.wall_clock_ms = [ticks] { return static_cast<uint64_t>(++*ticks) * 20; };
  for (int link_num : {-1, 0}) {
    SCOPED_TRACE("link_num " + std::to_string(link_num));
    RecordingSessionCallback callback;
    Init(&callback);
    P2PDsClientSettings none;
    none.link_num = link_num;
    ASSERT_EQ(0, proxy_->startProjection(none));
    const int at_start = ticks->load();
    ASSERT_TRUE(Eventually([&] { return ticks->load() >= at_start + 60; }, 30000));
    EXPECT_EQ(0, callback.Count("stop"));
    EXPECT_EQ(-1, proxy_->sendProjectionCommand(ProjectionCommand_Next));
    ASSERT_EQ(0, proxy_->terminate());
    proxy_.reset();
  }
}

// Ends the running projection and starts the next one from inside the first
// page-command answer, on the session thread: no tick can come between.
class RestartingCallback : public TickStampedCallback {
 public:
  RestartingCallback(std::shared_ptr<std::atomic<int>> ticks, std::function<void()> restart)
      : TickStampedCallback(ticks), ticks_(std::move(ticks)), restart_(std::move(restart)) {}
  void onNoStreamProjectionCommandResponse(ProjectionCommand command) override {
    TickStampedCallback::onNoStreamProjectionCommandResponse(command);
    if (at_restart >= 0) return;
    restart_();
    at_restart = ticks_->load();
  }
  std::atomic<int> at_restart{-1};

 private:
  std::shared_ptr<std::atomic<int>> ticks_;
  std::function<void()> restart_;
};

// The silent-box count belongs to one projection: a cancel or stop and a new
// start at once (before the next tick could clear the count) give the new
// projection its own 45 ticks.
TEST_F(SessionTest, NewStartCountsItsOwnSilentTicks) {
  // 45 ticks take 3.6 s: room for the page command's answer before the
  // first projection would be reported lost, on a loaded machine too.
  options_.tick_ms = 80;
  auto ticks = std::make_shared<std::atomic<int>>(0);
  options_.wall_clock_ms = [ticks] { return static_cast<uint64_t>(++*ticks) * 80; };
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel, then start" : "stop, then start");
    const std::string ip = BoxIp(0);
    auto box = StartBox(ip, {"--no-heartbeats"});
    const P2PDsClientSettings settings = Settings({ip}, ProjectionMode_NoStream);
    RestartingCallback callback(ticks, [this, cancel, settings] {
      EXPECT_EQ(0, cancel ? proxy_->cancelProjection() : proxy_->stopProjection());
      EXPECT_EQ(0, proxy_->startProjection(settings));
    });
    Init(&callback);
    ASSERT_EQ(0, proxy_->startProjection(settings));
    ASSERT_TRUE(callback.WaitFor("accept")) << box->Dump();
    // A few silent ticks into the first projection, then the answer that
    // restarts it.
    const int at_accept = callback.at_accept;
    ASSERT_TRUE(Eventually([&] { return ticks->load() >= at_accept + 3; }, 30000));
    ASSERT_EQ(0, proxy_->sendProjectionCommand(ProjectionCommand_Next));
    ASSERT_TRUE(Eventually([&] { return callback.at_restart >= 0; }, 30000)) << box->Dump();
    ASSERT_EQ(0, callback.Count("stop"));  // the first projection was not reported lost
    ASSERT_TRUE(callback.WaitFor("accept", 2)) << box->Dump();
    ASSERT_TRUE(callback.WaitFor("stop", 1, 30000));
    EXPECT_EQ(45, callback.at_stop - callback.at_restart);
    ASSERT_EQ(0, proxy_->terminate());
    proxy_.reset();
  }
}

// A wall clock set back by 3 s is no reason to skip the other box when one
// box stops: it is sent its stop request. Set back once (a tick may run in
// between) or at every reading (the stop then always finds the clock behind
// the latest tick); neither reads as a gap of more than 10,000 ms.
TEST_F(SessionTest, BoxStopAfterTheClockWasSetBackReachesTheOtherBox) {
  for (bool every_reading : {false, true}) {
    SCOPED_TRACE(every_reading ? "set back at every reading" : "set back once");
    auto now = std::make_shared<std::atomic<uint64_t>>(5000000);
    auto back = std::make_shared<std::atomic<bool>>(false);
    options_.wall_clock_ms = [now, back, every_reading] {
      if (every_reading && back->load()) return now->fetch_sub(3000) - 3000;
      return now->load();
    };
    testing_log::LogLines log;
    RecordingSessionCallback callback;
    const std::string ip1 = BoxIp(0), ip2 = BoxIp(1);
    auto box1 = StartBox(ip1, {});
    auto box2 = StartBox(ip2, {});
    Init(&callback);
    ASSERT_EQ(0, proxy_->startProjection(Settings({ip1, ip2})));
    ASSERT_TRUE(callback.WaitFor("accept")) << box1->Dump() << box2->Dump();
    // A tick has run since the start: a stop is passed on.
    ASSERT_TRUE(box2->WaitFor({kRecvEvent, Recv(2325)})) << box2->Dump();
    now->fetch_sub(3000);
    back->store(true);
    ASSERT_TRUE(box1->Command("stop"));
    ASSERT_TRUE(callback.WaitFor("stop"));
    EXPECT_TRUE(box2->WaitFor({kRecvEvent, Recv(2324)})) << box2->Dump();
    EXPECT_EQ(0, box1->Count({kRecvEvent, Recv(2324)}));
    EXPECT_EQ(0, log.Count("not time clock for"));
    ASSERT_EQ(0, proxy_->stopProjection());
    ASSERT_EQ(0, proxy_->terminate());
    proxy_.reset();
  }
}

TEST_F(SessionTest, BoxStopIsPassedToTheOtherBoxOnly) {
  std::string ip1 = BoxIp(0), ip2 = BoxIp(1);
  auto box1 = StartBox(ip1, {});
  auto box2 = StartBox(ip2, {});
  Init();
  ASSERT_EQ(0, proxy_->startProjection(Settings({ip1, ip2})));
  ASSERT_TRUE(callback_.WaitFor("accept")) << box1->Dump() << box2->Dump();
  EXPECT_EQ(1, box1->Count({kRecvEvent, Recv(2322)}));
  EXPECT_EQ(1, box2->Count({kRecvEvent, Recv(2322)}));
  std::vector<std::string> calls = capture_log_->WaitCalls(1);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(0u, calls[0].find("start " + ip1 + " " + ip2 + " 2 11111 0 "));

  // A stop is passed on only once a tick has run since the start.
  ASSERT_TRUE(box2->WaitFor({kRecvEvent, Recv(2325)}));
  ASSERT_TRUE(box1->Command("stop"));
  ASSERT_TRUE(callback_.WaitFor("stop"));
  EXPECT_TRUE(box2->WaitFor({kRecvEvent, Recv(2324)}));
  EXPECT_EQ(0, box1->Count({kRecvEvent, Recv(2324)}));
  // The receiver of the stop ends the projection; nothing more goes to the boxes.
  EXPECT_EQ(0, proxy_->stopProjection());
  usleep(100 * 1000);
  EXPECT_EQ(0, box1->Count({kRecvEvent, Recv(2324)}));
  EXPECT_EQ(1, box2->Count({kRecvEvent, Recv(2324)}));
  EXPECT_EQ("stop", capture_log_->Calls().back());
}

TEST_F(SessionTest, TwoAnswersFromOneBoxDoNotCompleteASetOfTwo) {
  std::string ip1 = BoxIp(0), ip2 = BoxIp(1);
  auto box1 = StartBox(ip1, {});
  auto box2 = StartBox(ip2, {"--answer", "silence"});
  Init();
  ASSERT_EQ(0, proxy_->startProjection(Settings({ip1, ip2})));
  ASSERT_TRUE(box2->WaitFor({kRecvEvent, Recv(2322)})) << box2->Dump();
  ASSERT_TRUE(box1->WaitFor({"\"event\": \"sent\""})) << box1->Dump();
  // Box 1 answers again, claiming to be box 2.
  kzp::StartProjectionResponse response;
  response.set_self_ip(ip2);
  response.set_code(kzp::OK);
  MsgEncoder frame(kzp::DS_START_PROJECTION_RESPONSE, &response);
  ASSERT_EQ(ME_OK, frame.result());
  ASSERT_TRUE(box1->Command("raw " + Hex(frame.frame(), frame.frame_len())));
  usleep(300 * 1000);
  EXPECT_EQ(0, callback_.Count("accept"));
  EXPECT_TRUE(capture_log_->Calls().empty());
  EXPECT_EQ(0, proxy_->cancelProjection());
}

TEST_F(SessionTest, DocumentModeSendsLinksAndPageCommands) {
  std::string ip1 = BoxIp(0), ip2 = BoxIp(1);
  auto box1 = StartBox(ip1, {});
  auto box2 = StartBox(ip2, {});
  Init();
  ASSERT_EQ(0, proxy_->startProjection(Settings({ip1, ip2}, ProjectionMode_NoStream)));
  ASSERT_TRUE(callback_.WaitFor("accept"));
  auto starts = box2->Lines({kRecvEvent, Recv(2326)});
  ASSERT_EQ(1u, starts.size()) << box2->Dump();
  EXPECT_NE(std::string::npos, starts[0].find("box=1&viewToken=secret1")) << starts[0];
  EXPECT_NE(std::string::npos, starts[0].find("\"file_suffix\": \"pptx\"")) << starts[0];
  EXPECT_TRUE(capture_log_->Calls().empty());

  EXPECT_EQ(0, proxy_->sendProjectionCommand(ProjectionCommand_Next));
  EXPECT_EQ(0, proxy_->sendProjectionCommand(ProjectionCommand_Pre));
  EXPECT_EQ(-1, proxy_->sendProjectionCommand(static_cast<ProjectionCommand>(5)));
  ASSERT_TRUE(box1->WaitFor({kRecvEvent, Recv(2327)}, 2));
  auto commands = box1->Lines({kRecvEvent, Recv(2327)});
  EXPECT_NE(std::string::npos, commands[0].find("\"command_id\": 1")) << commands[0];
  EXPECT_NE(std::string::npos, commands[1].find("\"command_id\": 2")) << commands[1];
  // Both boxes answer each command; the window hears each once.
  ASSERT_TRUE(callback_.WaitFor("command 1"));
  ASSERT_TRUE(callback_.WaitFor("command 0"));
  usleep(200 * 1000);
  EXPECT_EQ(1, callback_.Count("command 1"));
  EXPECT_EQ(1, callback_.Count("command 0"));

  ASSERT_EQ(0, proxy_->stopProjection());
  EXPECT_TRUE(box1->WaitFor({kRecvEvent, Recv(2324)}));
  EXPECT_TRUE(capture_log_->Calls().empty());  // document mode never touches the capture path
}

// The box connections the box still holds open.
int OpenConnections(SimBoxProcess* box) { return box->Count({kConnectEvent}) - box->Count({kDisconnectEvent}); }

// The time of a box event ("t", seconds of the monotonic clock the test's
// steady clock reads too), -1 without one.
double EventTime(const std::string& line) {
  const size_t at = line.find("\"t\": ");
  return at == std::string::npos ? -1 : std::strtod(line.c_str() + at + 5, nullptr);
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A box's start answer as the simulated box frames it.
std::string RawAnswer(const std::string& ip, int code) {
  kzp::StartProjectionResponse response;
  response.set_self_ip(ip);
  response.set_code(static_cast<kzp::ErrorCode>(code));
  response.set_self_app_version("1.0.9.20150901");
  MsgEncoder frame(kzp::DS_START_PROJECTION_RESPONSE, &response);
  EXPECT_EQ(ME_OK, frame.result());
  return "raw " + Hex(frame.frame(), frame.frame_len());
}

// Box 1 of two accepts and then stops (or its connection goes) while box 2
// has yet to answer. Once box 2 accepts, the projection ends as for a stop
// while projecting: box 2 is sent a stop request, box 1 none, the callback
// hears the stop and never the accept, and no capture starts. A start that
// ends otherwise (box 2 refuses) forgets the stop: the next start projects.
TEST_F(SessionTest, BoxStopDuringTheStartEndsTheProjectionOnceEveryBoxAccepted) {
  // 45 silent ticks take 9 s: no silent-box stop comes into the case.
  options_.tick_ms = 200;
  // The wall clock stands still (no gap); its readings count the ticks.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  options_.wall_clock_ms = [ticks] {
    ++*ticks;
    return static_cast<uint64_t>(5000000);
  };
  const struct Case {
    const char* name;
    const char* box1_does;
    int box2_answer;
  } cases[] = {
      {"box 1 sends a stop request", "stop", kzp::OK},
      {"box 1 closes its connection", "close", kzp::OK},
      {"box 1 sends a stop request, box 2 refuses", "stop", kzp::PEER_REJECT_CALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_log::LogLines log;
    RecordingSessionCallback callback;
    auto captures = std::make_shared<CaptureLog>();
    options_.capture_factory = [captures] { return std::unique_ptr<DesktopCapture>(new RecordingCapture(captures)); };
    const std::string ip1 = BoxIp(0), ip2 = BoxIp(1);
    auto box1 = StartBox(ip1, {});
    auto box2 = StartBox(ip2, {"--answer", "silence"});
    const int ticks_before = ticks->load();
    Init(&callback);
    ASSERT_EQ(0, proxy_->startProjection(Settings({ip1, ip2})));
    ASSERT_TRUE(Eventually([&] { return log.Count("recv a accept response, server_ip=" + ip1) == 1; }))
        << box1->Dump();
    ASSERT_TRUE(box2->WaitFor({kRecvEvent, Recv(2322)})) << box2->Dump();
    ASSERT_TRUE(box1->Command(c.box1_does));
    ASSERT_TRUE(Eventually([&] { return log.Count("not onAcceptProjection by server ignore onStopProjection") == 1; }))
        << box1->Dump();
    // A tick has run: box 2's stop request is not skipped as before the first.
    ASSERT_TRUE(Eventually([&] { return ticks->load() > ticks_before; }));
    ASSERT_TRUE(box2->Command(RawAnswer(ip2, c.box2_answer)));

    if (c.box2_answer == kzp::OK) {
      ASSERT_TRUE(callback.WaitFor("stop")) << box2->Dump();
      // The callback follows box 2's stop request.
      EXPECT_EQ(1, log.Count("send stop projection request to ds server " + ip2));
      EXPECT_TRUE(box2->WaitFor({kRecvEvent, Recv(2324)})) << box2->Dump();
      ASSERT_EQ(0, proxy_->stopProjection());
      EXPECT_TRUE(box1->WaitFor({kDisconnectEvent})) << box1->Dump();
      EXPECT_TRUE(box2->WaitFor({kDisconnectEvent})) << box2->Dump();
      EXPECT_EQ(1, box2->Count({kRecvEvent, Recv(2324)})) << box2->Dump();
      EXPECT_EQ(0, box1->Count({kRecvEvent, Recv(2324)})) << box1->Dump();
      EXPECT_EQ(0, callback.Count("accept"));
      // No video went to either box; the stop found no capture to end.
      for (const std::string& call : captures->Calls()) EXPECT_EQ("stop", call);
    } else {
      ASSERT_TRUE(callback.WaitFor("reject 0")) << box2->Dump();
      ASSERT_EQ(0, proxy_->cancelProjection());
      ASSERT_EQ(0, proxy_->startProjection(Settings({ip1, ip2})));
      ASSERT_TRUE(box2->WaitFor({kRecvEvent, Recv(2322)}, 2)) << box2->Dump();
      ASSERT_TRUE(box2->Command(RawAnswer(ip2, kzp::OK)));
      ASSERT_TRUE(callback.WaitFor("accept")) << box1->Dump() << box2->Dump();
      ASSERT_EQ(1u, captures->WaitCalls(1).size());
      // It projects: the heartbeats go on, nothing stops it.
      const int beats = box2->Count({kRecvEvent, Recv(2325)});
      EXPECT_TRUE(box2->WaitFor({kRecvEvent, Recv(2325)}, beats + 2)) << box2->Dump();
      EXPECT_EQ(0, callback.Count("stop"));
      EXPECT_EQ(1u, captures->Calls().size());
    }
    ASSERT_EQ(0, proxy_->terminate());
    proxy_.reset();
  }
}

// Two boxes project and box 1 sends a stop request: box 2 is sent its stop
// request after the pause (2 s here), then the callback hears the stop. A
// call of the window during that pause returns before the pause is over, and
// each box still gets the stop requests it got when the pause held the
// session thread: box 2 one, the pause after box 1's stop, box 1 none. A stop
// or cancel closes the connections right after that request and a new start
// connects after it; the callback, which would end a new start, is not made
// once a call has ended the projection. Closing the window (a stop, then
// terminate) sends the request at once.
TEST_F(SessionTest, CallsDuringTheBoxStopPauseReturnAtOnce) {
  options_.stop_pause_ms = 2000;
  options_.tick_ms = 200;
  const double kPauseS = options_.stop_pause_ms / 1000.0;
  enum class During { kNothing, kStop, kCancel, kStopAndStart, kStopAndTerminate };
  const struct Case {
    const char* name;
    During during;
  } cases[] = {
      {"no call", During::kNothing},
      {"the user stops", During::kStop},
      {"the user cancels", During::kCancel},
      {"the user stops and starts again", During::kStopAndStart},
      {"the user closes the window", During::kStopAndTerminate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_log::LogLines log;
    RecordingSessionCallback callback;
    auto captures = std::make_shared<CaptureLog>();
    options_.capture_factory = [captures] { return std::unique_ptr<DesktopCapture>(new RecordingCapture(captures)); };
    const std::string ip1 = BoxIp(0), ip2 = BoxIp(1);
    auto box1 = StartBox(ip1, {});
    auto box2 = StartBox(ip2, {});
    Init(&callback);
    const P2PDsClientSettings settings = Settings({ip1, ip2});
    ASSERT_EQ(0, proxy_->startProjection(settings));
    ASSERT_TRUE(callback.WaitFor("accept")) << box1->Dump() << box2->Dump();
    ASSERT_EQ(1u, captures->WaitCalls(1).size());
    // A tick has run since the accept: the stop is passed on.
    ASSERT_TRUE(box2->WaitFor({kRecvEvent, Recv(2325)})) << box2->Dump();

    // Box 1 sends its stop request after this: the pause ends later than
    // this time plus the pause.
    const double stop_asked_at = SteadySeconds();
    ASSERT_TRUE(box1->Command("stop"));
    ASSERT_TRUE(Eventually(
        [&] { return log.Count("send sendStopProjectionRequest when onStopProjection index: 1") == 1; }));
    const double calls_at = SteadySeconds();
    switch (c.during) {
      case During::kNothing:
        break;
      case During::kStop:
        EXPECT_EQ(0, proxy_->stopProjection());
        break;
      case During::kCancel:
        EXPECT_EQ(0, proxy_->cancelProjection());
        break;
      case During::kStopAndStart:
        EXPECT_EQ(0, proxy_->stopProjection());
        EXPECT_EQ(0, proxy_->startProjection(settings));
        break;
      case During::kStopAndTerminate:
        EXPECT_EQ(0, proxy_->stopProjection());
        EXPECT_EQ(0, proxy_->terminate());
        break;
    }
    if (c.during != During::kNothing) {
      const double returned_at = SteadySeconds();
      std::printf("%s: the calls took %.0f ms, returned %.0f ms after box 1 was asked to stop\n", c.name,
                  (returned_at - calls_at) * 1000, (returned_at - stop_asked_at) * 1000);
      EXPECT_LT(returned_at, stop_asked_at + kPauseS);
      // The capture stops at once.
      EXPECT_EQ("stop", captures->Calls().back());
    }

    // Box 2's stop request: the pause after box 1's, unless the client quit.
    // The queue's clock counts whole milliseconds and the box rounds its
    // times to one: 2 ms of slack.
    ASSERT_TRUE(box2->WaitFor({kRecvEvent, Recv(2324)})) << box2->Dump();
    const double box2_stopped_at = EventTime(box2->Lines({kRecvEvent, Recv(2324)}).front());
    if (c.during != During::kStopAndTerminate) {
      EXPECT_GE(box2_stopped_at, stop_asked_at + kPauseS - 0.002);
    }

    switch (c.during) {
      case During::kNothing:
        // The callback follows the request; its receiver ends the projection.
        ASSERT_TRUE(callback.WaitFor("stop"));
        EXPECT_EQ(0, proxy_->stopProjection());
        break;
      case During::kStop:
      case During::kCancel:
        // Box 2's connection closes right after its stop request; a call once
        // it has closed runs after the session has finished the box stop.
        ASSERT_TRUE(box2->WaitFor({kDisconnectEvent})) << box2->Dump();
        EXPECT_EQ(-1, proxy_->sendProjectionCommand(ProjectionCommand_Next));
        EXPECT_EQ(0, callback.Count("stop"));
        break;
      case During::kStopAndStart:
        // The new start reaches box 2 after its stop request, and projects.
        ASSERT_TRUE(callback.WaitFor("accept", 2)) << box1->Dump() << box2->Dump();
        ASSERT_TRUE(box2->WaitFor({kRecvEvent, Recv(2322)}, 2)) << box2->Dump();
        EXPECT_GE(EventTime(box2->Lines({kRecvEvent, Recv(2322)}).back()), box2_stopped_at);
        EXPECT_TRUE(box2->WaitFor({kRecvEvent, Recv(2325)}, box2->Count({kRecvEvent, Recv(2325)}) + 2))
            << box2->Dump();
        EXPECT_EQ(0, callback.Count("stop"));
        EXPECT_EQ(1, OpenConnections(box1.get())) << box1->Dump();
        EXPECT_EQ(1, OpenConnections(box2.get())) << box2->Dump();
        break;
      case During::kStopAndTerminate:
        EXPECT_EQ(0, callback.Count("stop"));
        break;
    }
    // Exactly the stop requests of the box stop.
    EXPECT_EQ(0, box1->Count({kRecvEvent, Recv(2324)})) << box1->Dump();
    EXPECT_EQ(1, box2->Count({kRecvEvent, Recv(2324)})) << box2->Dump();
    if (c.during == During::kStopAndStart) {
      EXPECT_EQ(0, proxy_->stopProjection());
    }
    if (proxy_) proxy_->terminate();
    proxy_.reset();
    const int connections = c.during == During::kStopAndStart ? 2 : 1;
    EXPECT_TRUE(box1->WaitFor({kDisconnectEvent}, connections)) << box1->Dump();
    EXPECT_TRUE(box2->WaitFor({kDisconnectEvent}, connections)) << box2->Dump();
    EXPECT_EQ("stop", captures->Calls().back());
  }
}

// The caller gives up on a start just as the box's accept comes in (the
// window's answer deadline). Whichever the session thread takes first, the
// accept (callback, capture started) or the cancel (the connection closes
// before the accept is read), the round ends with the box told to stop, its
// connection closed and no capture running. The cancel is spread over the
// time around the answer, which the box sends 30 ms after it read the start.
TEST_F(SessionTest, CancelRacingTheAcceptLeavesNoBoxProjecting) {
  const std::string ip = BoxIp(0);
  auto box = StartBox(ip, {"--answer-delay", "0.03"});
  Init();
  auto count = [](const std::vector<std::string>& calls, const std::string& prefix) {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const std::string& c) { return c.compare(0, prefix.size(), prefix) == 0; });
  };
  int accepted_first = 0;
  const int kRounds = 24;
  testing_watchdog::FinishWithin(std::chrono::seconds(90), "cancel racing the accept", [&] {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const int accepts_before = callback_.Count("accept");
      ASSERT_EQ(0, proxy_->startProjection(Settings({ip})));
      ASSERT_TRUE(box->WaitFor({kRecvEvent, Recv(2322)}, round + 1)) << box->Dump();
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 8 * 8));
      ASSERT_EQ(0, proxy_->cancelProjection());

      // The cancel has run on the session thread: a capture the accept
      // started is stopped already.
      const std::vector<std::string> calls = capture_log_->Calls();
      const bool accepted = callback_.Count("accept") > accepts_before;
      accepted_first += accepted ? 1 : 0;
      EXPECT_EQ(accepts_before + (accepted ? 1 : 0), count(calls, "start "));
      EXPECT_EQ(count(calls, "start "), count(calls, "stop"));
      EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)}, round + 1)) << box->Dump();
      EXPECT_TRUE(box->WaitFor({kDisconnectEvent}, round + 1)) << box->Dump();
    }
  });
  ASSERT_EQ(0, proxy_->terminate());
  // Nothing was taken after its round's cancel.
  EXPECT_EQ(accepted_first, callback_.Count("accept"));
  EXPECT_EQ(kRounds, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
  EXPECT_EQ(0, OpenConnections(box.get())) << box->Dump();
  std::printf("accept taken before the cancel in %d of %d rounds\n", accepted_first, kRounds);
}

// A tick more than 10,000 ms of wall clock after the one before (the computer
// slept) detaches the session from its two boxes: it stays accepted, keeps
// the channels and the capture, calls nothing back and sends the boxes
// nothing more, not even once 45 ticks pass without their heartbeats. Then
// each way out of that state, as the window would take it.
TEST_F(SessionTest, LongTickGapDetachesFromTheBoxes) {
  enum class Then { kBoxesClose, kBoxStops, kUserStops, kUserCancels };
  const struct Case {
    const char* name;
    Then then;
  } cases[] = {
      {"both boxes close their connections", Then::kBoxesClose},
      {"box 1 sends a stop request", Then::kBoxStops},
      {"the user stops", Then::kUserStops},
      {"the user cancels", Then::kUserCancels},
  };
  auto now = std::make_shared<std::atomic<uint64_t>>(1000000);
  auto ticks = std::make_shared<std::atomic<int>>(0);
  options_.wall_clock_ms = [now, ticks] {
    ++*ticks;
    return now->load();
  };
  // 45 silent ticks take 1.8 s: room for a start on a loaded machine.
  options_.tick_ms = 40;
  const std::string gap_line = "not time clock for 10001 ms, resetAllRemoteServerIp";

  auto run = [&](const Case& c, testing_log::LogLines& log, RecordingSessionCallback* callback,
                 std::shared_ptr<CaptureLog> captures) {
    options_.capture_factory = [captures] { return std::unique_ptr<DesktopCapture>(new RecordingCapture(captures)); };
    const std::string ip1 = BoxIp(0), ip2 = BoxIp(1);
    auto box1 = StartBox(ip1, {"--heartbeat-interval", "0.1"});
    auto box2 = StartBox(ip2, {"--heartbeat-interval", "0.1"});
    Init(callback);
    ASSERT_EQ(0, proxy_->startProjection(Settings({ip1, ip2})));
    ASSERT_TRUE(callback->WaitFor("accept")) << box1->Dump() << box2->Dump();
    ASSERT_EQ(1u, captures->WaitCalls(1).size());
    ASSERT_TRUE(box1->WaitFor({kRecvEvent, Recv(2325)})) << box1->Dump();
    ASSERT_TRUE(box2->WaitFor({kRecvEvent, Recv(2325)})) << box2->Dump();
    ASSERT_EQ(0, proxy_->sendProjectionCommand(ProjectionCommand_Next));

    now->fetch_add(10001);
    ASSERT_TRUE(Eventually([&] { return log.Count(gap_line, VKX::VkWarningMsg) == 1; }));
    ASSERT_TRUE(box1->Command("heartbeats off"));
    ASSERT_TRUE(box2->Command("heartbeats off"));
    proxy_->sendProjectionCommand(ProjectionCommand_Pre);
    const int detached_at = ticks->load();
    ASSERT_TRUE(Eventually([&] { return ticks->load() >= detached_at + 50; }, 30000));

    // Detached: accepted, connected, capturing, silent.
    EXPECT_EQ(0, callback->Count("stop"));
    EXPECT_EQ(1u, captures->Calls().size());
    EXPECT_EQ(1, OpenConnections(box1.get())) << box1->Dump();
    EXPECT_EQ(1, OpenConnections(box2.get())) << box2->Dump();

    switch (c.then) {
      case Then::kBoxesClose:
        ASSERT_TRUE(box1->Command("close"));
        ASSERT_TRUE(callback->WaitFor("stop"));
        ASSERT_TRUE(box2->Command("close"));
        ASSERT_TRUE(Eventually([&] { return log.Count("ds server disconnect , server " + ip2 + " code:") == 1; }));
        // The channels and the capture are the receiver's to end.
        EXPECT_EQ(1u, captures->Calls().size());
        ASSERT_EQ(0, proxy_->stopProjection());
        break;
      case Then::kBoxStops:
        ASSERT_TRUE(box1->Command("stop"));
        ASSERT_TRUE(callback->WaitFor("stop"));
        EXPECT_EQ(1u, captures->Calls().size());
        ASSERT_EQ(0, proxy_->stopProjection());
        break;
      case Then::kUserStops:
        ASSERT_EQ(0, proxy_->stopProjection());
        break;
      case Then::kUserCancels:
        ASSERT_EQ(0, proxy_->cancelProjection());
        break;
    }
    // Every way out closes both channels.
    EXPECT_TRUE(box1->WaitFor({kDisconnectEvent})) << box1->Dump();
    EXPECT_TRUE(box2->WaitFor({kDisconnectEvent})) << box2->Dump();
    EXPECT_EQ(0, OpenConnections(box1.get()));
    EXPECT_EQ(0, OpenConnections(box2.get()));
    // Every way out ends the capture, a cancel's too.
    std::vector<std::string> calls = captures->Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("stop", calls[1]);
    EXPECT_EQ(c.then == Then::kBoxesClose || c.then == Then::kBoxStops ? 1 : 0, callback->Count("stop"));

    // Nothing went to the boxes after the gap: no heartbeat, no stop
    // request, no page command.
    std::vector<std::string> lines = log.Lines();
    auto gap = std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(gap_line) != std::string::npos; });
    EXPECT_EQ(0, std::count_if(gap, lines.end(), [](const std::string& l) {
                return l.find("send beat heart to server") != std::string::npos ||
                       l.find("send ds heart beat") != std::string::npos;
              }));
    EXPECT_EQ(0, log.Count("send stop projection request"));
    if (c.then != Then::kBoxesClose) {
      // The box has read all that came before the client closed its side.
      for (auto* box : {box1.get(), box2.get()}) {
        const std::string ip = box == box1.get() ? ip1 : ip2;
        const std::string beat = "send ds heart beat, server " + ip;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), beat), box->Count({kRecvEvent, Recv(2325)})) << box->Dump();
        EXPECT_EQ(0, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
        EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2327)})) << box->Dump();
      }
    }
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_log::LogLines log;
    RecordingSessionCallback callback;
    run(c, log, &callback, std::make_shared<CaptureLog>());
    // The session goes before the callback and the log it reports to.
    if (proxy_) proxy_->terminate();
    proxy_.reset();
  }
}

TEST_F(SessionTest, RefusalsAndLifeCycle) {
  Init();
  P2PDsClientSettings three;
  three.link_num = 3;
  EXPECT_EQ(-1, proxy_->startProjection(three));
  P2PDsClientSettings none;
  EXPECT_EQ(0, proxy_->startProjection(none));
  EXPECT_EQ(-1, proxy_->sendProjectionCommand(ProjectionCommand_Pre));

  char ip[16];
  char code[6];
  EXPECT_EQ(0, proxy_->getVerfCodeFromIp("30.12.34.56", code));
  EXPECT_STREQ("JS9KS", code);
  EXPECT_EQ(-1, proxy_->getVerfCodeFromIp("10.0.0.300", code));
  EXPECT_EQ(0, proxy_->getIpFromVerfCode("DJ1E5", ip));
  EXPECT_STREQ("127.168.1.100", ip);
  EXPECT_EQ(-1, proxy_->getIpFromVerfCode("DJ1E", ip));
  EXPECT_STREQ("", ip);

  P2PDsScreenInfo bad;
  bad.screen_width = -1;
  EXPECT_EQ(-1, proxy_->updateScreenInfoFromApp(bad));
  EXPECT_EQ(0, proxy_->updateScreenInfoFromApp(P2PDsScreenInfo()));

  EXPECT_EQ(0, proxy_->terminate());
  EXPECT_EQ(0, proxy_->terminate());
  EXPECT_EQ(-1, proxy_->startProjection(none));
  EXPECT_EQ(-1, proxy_->stopProjection());
  EXPECT_EQ(-1, proxy_->getIpFromVerfCode("DJ1E5", ip));
}

TEST_F(SessionTest, ConferenceStartsOnItsBoxTakesNoPageCommandsAndStops) {
  std::string ip = BoxIp(0);
  auto box = StartBox(ip, {});
  Init();
  P2PVccClientSettings conference{};
  snprintf(conference.verf_code, sizeof(conference.verf_code), "%s", Code(ip).c_str());
  snprintf(conference.peer_id, sizeof(conference.peer_id), "8001");
  snprintf(conference.phone_number_1, sizeof(conference.phone_number_1), "021555566");
  // A second press while the first start is pending: its connection goes
  // and one stays.
  ASSERT_EQ(0, proxy_->startConference(conference));
  ASSERT_EQ(0, proxy_->startConference(conference));
  ASSERT_TRUE(box->WaitFor({kRecvEvent, Recv(2329)})) << box->Dump();
  ASSERT_TRUE(box->WaitFor({kConnectEvent}, 2)) << box->Dump();
  ASSERT_TRUE(box->WaitFor({kDisconnectEvent})) << box->Dump();
  usleep(200 * 1000);
  EXPECT_EQ(1, OpenConnections(box.get())) << box->Dump();
  std::vector<std::string> requests = box->Lines({kRecvEvent, Recv(2329)});
  ASSERT_FALSE(requests.empty());
  for (const char* field : {"\"peer_id\": \"8001\"", "\"phone_number_1\": \"021555566\"", "\"phone_number_2\": \"\""}) {
    EXPECT_NE(std::string::npos, requests.back().find(field)) << field << "\n" << requests.back();
  }
  // The last request went on the connection that stayed.
  std::vector<std::string> connects = box->Lines({kConnectEvent});
  const std::string last_conn = connects.back().substr(connects.back().find("\"conn\""));
  EXPECT_NE(std::string::npos, requests.back().find(last_conn.substr(0, last_conn.find(',')))) << box->Dump();

  // No projection runs: page commands go nowhere.
  EXPECT_EQ(-1, proxy_->sendProjectionCommand(ProjectionCommand_Next));
  ASSERT_EQ(0, proxy_->stopConference());
  EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2336)})) << box->Dump();
  EXPECT_TRUE(box->WaitFor({kDisconnectEvent}, 2)) << box->Dump();
  EXPECT_EQ(0, OpenConnections(box.get()));
  EXPECT_EQ(0, box->Count({kRecvEvent, Recv(2327)}));
  EXPECT_EQ(0, box->Count({kRecvEvent, Recv(2322)}));
  EXPECT_TRUE(callback_.Events().empty());
}

// The callbacks a caller may answer by calling the facade, and the calls.
enum class When { kAccept, kReject, kBusy, kStop, kCommand };
enum class Call { kStart, kCancel, kStop, kCommand };

// Makes one facade call from inside the first callback of one kind, on the
// session thread, as a caller that follows the facade's contract may.
class CallingBackCallback final : public RecordingSessionCallback {
 public:
  CallingBackCallback(When when, std::function<int()> call) : when_(when), call_(std::move(call)) {}
  void onAcceptProjection() override {
    RecordingSessionCallback::onAcceptProjection();
    CallIf(When::kAccept);
  }
  void onRejectProjection(int reason) override {
    RecordingSessionCallback::onRejectProjection(reason);
    CallIf(When::kReject);
  }
  void onPeerBusy() override {
    RecordingSessionCallback::onPeerBusy();
    CallIf(When::kBusy);
  }
  void onStopProjection() override {
    RecordingSessionCallback::onStopProjection();
    CallIf(When::kStop);
  }
  void onNoStreamProjectionCommandResponse(ProjectionCommand command) override {
    RecordingSessionCallback::onNoStreamProjectionCommandResponse(command);
    CallIf(When::kCommand);
  }
  bool WaitCalled() {
    for (int i = 0; i < 1000 && !called_.load(); ++i) usleep(10 * 1000);
    return called_.load();
  }
  int result() const { return result_.load(); }

 private:
  void CallIf(When when) {
    if (when != when_ || calling_.exchange(true)) return;
    result_ = call_();
    called_ = true;
  }
  const When when_;
  std::function<int()> call_;
  std::atomic<bool> calling_{false};
  std::atomic<bool> called_{false};
  std::atomic<int> result_{-2};
};

class FacadeFromCallbackTest : public SessionTest, public ::testing::WithParamInterface<std::tuple<When, Call>> {
 protected:
  // Outlives the session, which TearDown ends.
  std::unique_ptr<CallingBackCallback> callback_ptr_;
};

TEST_P(FacadeFromCallbackTest, RunsAtOnceAndTheBoxSeesItsEffect) {
  const When when = std::get<0>(GetParam());
  const Call call = std::get<1>(GetParam());
  std::vector<std::string> args;
  if (when == When::kReject) args = {"--answer", "reject"};
  if (when == When::kBusy) args = {"--answer", "busy"};
  const std::string ip = BoxIp(0);
  auto box = StartBox(ip, args);
  const int mode = when == When::kCommand ? ProjectionMode_NoStream : ProjectionMode_Stream;
  const int start_type = mode == ProjectionMode_NoStream ? 2326 : 2322;
  const P2PDsClientSettings settings = Settings({ip}, mode);
  callback_ptr_.reset(new CallingBackCallback(when, [this, call, settings] {
    switch (call) {
      case Call::kStart:
        return proxy_->startProjection(settings);
      case Call::kCancel:
        return proxy_->cancelProjection();
      case Call::kStop:
        return proxy_->stopProjection();
      case Call::kCommand:
        return proxy_->sendProjectionCommand(ProjectionCommand_Pre);
    }
    return -3;
  }));
  CallingBackCallback& callback = *callback_ptr_;
  Init(&callback);
  ASSERT_EQ(0, proxy_->startProjection(settings));
  if (when == When::kStop) {
    ASSERT_TRUE(callback.WaitFor("accept")) << box->Dump();
    ASSERT_TRUE(box->Command("stop"));
  } else if (when == When::kCommand) {
    ASSERT_TRUE(callback.WaitFor("accept")) << box->Dump();
    ASSERT_EQ(0, proxy_->sendProjectionCommand(ProjectionCommand_Next));
  }
  ASSERT_TRUE(callback.WaitCalled()) << box->Dump();

  // Still projecting when the callback came: accepted and not yet stopped.
  const bool projecting = when == When::kAccept || when == When::kCommand;
  EXPECT_EQ(call == Call::kCommand && !projecting ? -1 : 0, callback.result());
  switch (call) {
    case Call::kStart:
      // The new start reaches the box on a connection of its own; the one
      // before is closed.
      EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(start_type)}, 2)) << box->Dump();
      EXPECT_TRUE(box->WaitFor({kDisconnectEvent})) << box->Dump();
      EXPECT_EQ(1, OpenConnections(box.get())) << box->Dump();
      break;
    case Call::kCancel:
    case Call::kStop:
      EXPECT_TRUE(box->WaitFor({kDisconnectEvent})) << box->Dump();
      EXPECT_EQ(0, OpenConnections(box.get())) << box->Dump();
      break;
    case Call::kCommand:
      break;
  }
  usleep(200 * 1000);
  // A stop or a cancel tells a box that still projects.
  EXPECT_EQ((call == Call::kStop || call == Call::kCancel) && projecting ? 1 : 0, box->Count({kRecvEvent, Recv(2324)}))
      << box->Dump();
  // A page command goes out only while the projection stands.
  EXPECT_EQ((call == Call::kCommand && projecting ? 1 : 0) + (when == When::kCommand ? 1 : 0),
            box->Count({kRecvEvent, Recv(2327)}))
      << box->Dump();
  if (call == Call::kCommand) {
    EXPECT_EQ(1, OpenConnections(box.get())) << box->Dump();
  }
  // The capture starts for an accepted projection that the accept callback
  // left standing, never for one it ended or replaced before it began (a
  // replacing start is accepted in turn, and its capture starts then).
  if (when == When::kAccept) {
    const bool captures = call == Call::kCommand || call == Call::kStart;
    if (captures) capture_log_->WaitCalls(1);
    std::vector<std::string> calls = capture_log_->Calls();
    EXPECT_EQ(captures ? 1 : 0, std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
                return c.compare(0, 6, "start ") == 0;
              }));
  }
}

// terminate from a callback would have the session thread join itself and
// delete the channel that delivered the callback: it is refused, and the
// projection goes on until the caller's own thread ends it.
TEST_F(SessionTest, TerminateFromACallbackIsRefused) {
  const std::string ip = BoxIp(0);
  auto box = StartBox(ip, {});
  testing_log::LogLines log;
  CallingBackCallback callback(When::kAccept, [this] { return proxy_->terminate(); });
  Init(&callback);
  ASSERT_EQ(0, proxy_->startProjection(Settings({ip})));
  ASSERT_TRUE(callback.WaitCalled()) << box->Dump();
  EXPECT_EQ(-1, callback.result());
  EXPECT_EQ(1, log.Count("terminate refused on the session thread"));
  ASSERT_EQ(0, proxy_->stopProjection());
  EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)})) << box->Dump();
  EXPECT_EQ(0, proxy_->terminate());
  proxy_.reset();
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<When, Call>>& info) {
  static const char* const kWhen[] = {"Accept", "Reject", "Busy", "Stop", "CommandAnswer"};
  static const char* const kCall[] = {"Start", "Cancel", "Stop", "Command"};
  return std::string("In") + kWhen[static_cast<int>(std::get<0>(info.param))] +
         kCall[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    EveryCallbackAndCall, FacadeFromCallbackTest,
    ::testing::Combine(::testing::Values(When::kAccept, When::kReject, When::kBusy, When::kStop, When::kCommand),
                       ::testing::Values(Call::kStart, Call::kCancel, Call::kStop, Call::kCommand)),
    CaseName);

}  // namespace
