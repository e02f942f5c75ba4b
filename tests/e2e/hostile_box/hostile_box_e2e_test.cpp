// The projection session against boxes that misbehave: simulated boxes on
// loopback addresses of this test, driven through the session facade as the
// window drives it, with a recording stand-in for the capture path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/message_logger.h"
#include "common/text/string.h"
#include "common/tools/byte_array.h"
#include "kzpc/kzpc_utils/verf_code.h"
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"
#include "testing/loopback/loopback_net.h"
#include "testing/session_callback/recording_session_callback.h"
#include "testing/sim_box/sim_box_process.h"
#include "testing/temp_dir/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Native log lines of the whole process, collected by a handler.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

void CollectLine(VKX::VkLoggingMessageType, const VKX::MessageLogContext&, const VKX::String& text) {
  VKX::ByteArray b = text.toUtf8();
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.emplace_back(b.constData(), static_cast<size_t>(b.size()));
}

int LoggedCount(const std::string& fragment, size_t from = 0) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return static_cast<int>(std::count_if(g_log.begin() + static_cast<long>(std::min(from, g_log.size())), g_log.end(),
                                        [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
}

size_t LogSize() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_log.size();
}

class NullCapture : public DesktopCapture {
 public:
  int startDesktopCapture(const std::string*, int, int, int, const char*) override { return 0; }
  int stopDesktopCapture() override { return 0; }
};

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

const char kRecvEvent[] = "\"event\": \"recv\"";

// Longest a facade call may take. A call held behind a probe would wait for
// the probe's connect (up to 2 s) or its 1 s pause; this leaves room for a
// loaded machine (the whole suite runs in parallel) and still catches that.
constexpr int64_t kPromptCallMs = 500;

class HostileBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    // A loopback net of this case's own, so parallel tests never share a box address.
    ASSERT_TRUE(net_.ok());
    prefix_ = net_.prefix();
    options_.log_file.clear();
    options_.tick_ms = 200;
    options_.stop_pause_ms = 20;
    options_.local_ip = [] { return std::string("127.9.9.9"); };
    options_.capture_factory = [] { return std::unique_ptr<DesktopCapture>(new NullCapture); };
    {
      std::lock_guard<std::mutex> lock(g_log_mutex);
      g_log.clear();
    }
    previous_ = VKX::installMessageHandler(&CollectLine);
  }
  void TearDown() override {
    if (proxy_) proxy_->terminate();
    proxy_.reset();
    VKX::installMessageHandler(previous_);
  }

  std::string BoxIp() { return prefix_ + std::to_string(1 + 10 * (counter_++)); }

  std::unique_ptr<SimBoxProcess> StartBox(const std::string& ip, std::vector<std::string> args = {}) {
    std::unique_ptr<SimBoxProcess> box(new SimBoxProcess(ip + ":11222", args));
    EXPECT_TRUE(box->WaitReady()) << box->Dump();
    return box;
  }

  // Starts a desktop projection to `ips` and waits for its accept (the box
  // then holds the connection). The callback outlives the cases of a table,
  // so accepts of earlier projections do not count.
  void Project(const std::vector<std::string>& ips) {
    const int accepts = callback_.Count("accept");
    proxy_.reset(new P2PDsClientSessionProxy(&callback_, options_));
    ASSERT_EQ(0, proxy_->init());
    P2PDsClientSettings s;
    s.link_num = static_cast<int>(ips.size());
    for (size_t i = 0; i < ips.size(); ++i) {
      char code[6];
      ASSERT_EQ(0, kzpc_utils::get_verf_code_from_ip(ips[i].c_str(), code));
      s.verf_code[i] = code;
    }
    ASSERT_EQ(0, proxy_->startProjection(s));
    ASSERT_TRUE(callback_.WaitFor("accept", accepts + 1));
  }

  testing_loopback::LoopbackNet net_;
  std::string prefix_;
  int counter_ = 0;
  P2PDsClientSessionOptions options_;
  RecordingSessionCallback callback_;
  std::unique_ptr<P2PDsClientSessionProxy> proxy_;
  VKX::VkLogMessageHandler previous_ = nullptr;
};

// While the session probes a box that reset its connection (nine probes of up
// to 2 s, 1 s apart), the window's calls are answered as before; a stop ends
// the probes at once.
TEST_F(HostileBoxTest, ProbingNeverHoldsTheFacadeAndAStopEndsIt) {
  struct Case {
    const char* name;
    const char* listen;  // what the box does with new connections
    int probes;          // failed probes within 3.5 s: 1 s each, or 2 s + 1 s
  } cases[] = {{"refused", "listen off", 3}, {"dropped", "listen drop", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ip = BoxIp();
    auto box = StartBox(ip);
    Project({ip});
    EXPECT_TRUE(box->Command(c.listen));
    ASSERT_TRUE(box->WaitFor({std::string(c.name) == "refused" ? "\"unlisten\"" : "\"dropping\""})) << box->Dump();
    size_t mark = LogSize();
    EXPECT_TRUE(box->Command("reset"));
    ASSERT_TRUE(box->WaitFor({"\"disconnect\""})) << box->Dump();

    // At least 3.5 s of probing, a page command every 250 ms; longer (up to
    // 30 s) while a slow machine has not yet run the probes that 3.5 s hold.
    int64_t longest = 0;
    const auto probing = Clock::now();
    for (int i = 0; i < 14 || (LoggedCount("tcp client reconnect ret = -1 ", mark) < c.probes &&
                               MsSince(probing) < 30000);
         ++i) {
      auto t = Clock::now();
      proxy_->sendProjectionCommand(ProjectionCommand_Next);
      longest = std::max(longest, MsSince(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_LE(longest, kPromptCallMs);
    EXPECT_GE(LoggedCount("tcp client reconnect ret = -1 ", mark), c.probes);  // probes ran meanwhile
    EXPECT_EQ(0, LoggedCount("tcp client reconnect failed", mark));
    EXPECT_EQ(0, callback_.Count("stop"));

    auto t = Clock::now();
    EXPECT_EQ(0, proxy_->stopProjection());
    EXPECT_LE(MsSince(t), kPromptCallMs);
    size_t after_stop = LogSize();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(0, LoggedCount("tcp client reconnect ret", after_stop));
    EXPECT_EQ(0, LoggedCount("tcp client reconnect failed", after_stop));
    proxy_->terminate();
    proxy_.reset();
  }
}

// A head announcing 0xFFFFFFF0 bytes: one error line with the head's values,
// the projection ends as for a lost box, and the box is not connected again.
TEST_F(HostileBoxTest, OversizedHeadEndsTheProjectionWithoutReconnect) {
  std::string ip = BoxIp();
  auto box = StartBox(ip);
  Project({ip});
  size_t mark = LogSize();
  auto t = Clock::now();
  EXPECT_TRUE(box->Command("raw 0d1509000015f0ffffff"));
  // At once, not as a silent box is given up (many 200 ms ticks later); the
  // bound leaves room for a loaded machine.
  ASSERT_TRUE(callback_.WaitFor("stop", 1, 3000));
  EXPECT_LE(MsSince(t), 3000);
  ASSERT_TRUE(box->WaitFor({"\"disconnect\""}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(1, LoggedCount("TcpClient::on_pars_error", mark));
  EXPECT_EQ(1, LoggedCount("msg_type=2325 msg_size=4294967280", mark));
  EXPECT_EQ(0, LoggedCount("reconnect", mark));
  EXPECT_EQ(1, box->Count({"\"connect\""})) << box->Dump();
  EXPECT_EQ(1, callback_.Count("stop"));
  EXPECT_EQ(0, proxy_->stopProjection());
}

// A reset in the middle of a frame: the box still listens, the probe finds it
// and a new connection carries the heartbeats on; nothing reaches the window.
TEST_F(HostileBoxTest, ResetMidFrameReconnects) {
  std::string ip = BoxIp();
  auto box = StartBox(ip);
  Project({ip});
  EXPECT_TRUE(box->Command("raw 0d15090000150a000000"));  // a head, and none of its body
  EXPECT_TRUE(box->Command("reset"));
  // conn 1 was reset, conn 2 the probe; the heartbeats go on over conn 3.
  EXPECT_TRUE(box->WaitFor({kRecvEvent, "\"type\": 2325", "\"conn\": 3"}, 2)) << box->Dump();
  EXPECT_EQ(0, callback_.Count("stop"));
  EXPECT_EQ(0, LoggedCount("TcpClient::on_pars_error"));
  EXPECT_EQ(0, proxy_->stopProjection());
}

// Two boxes: one resets and drops connection requests, so the session probes
// it; the other then stops the projection. The probes end with it instead of
// going on until the window's stop.
TEST_F(HostileBoxTest, ProbesEndWithTheProjection) {
  std::string ip1 = BoxIp();
  std::string ip2 = BoxIp();
  auto box1 = StartBox(ip1);
  auto box2 = StartBox(ip2);
  Project({ip1, ip2});
  EXPECT_TRUE(box1->Command("listen drop"));
  ASSERT_TRUE(box1->WaitFor({"\"dropping\""}));
  size_t mark = LogSize();
  EXPECT_TRUE(box1->Command("reset"));
  ASSERT_TRUE(box1->WaitFor({"\"disconnect\""}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GE(LoggedCount("tcp client start to reconnect", mark), 1);
  EXPECT_TRUE(box2->Command("stop"));
  ASSERT_TRUE(callback_.WaitFor("stop"));
  size_t after_stop = LogSize();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(0, LoggedCount("tcp client reconnect ret", after_stop));
  EXPECT_EQ(1, callback_.Count("stop"));
  EXPECT_EQ(0, proxy_->stopProjection());
}

// 110,000 heartbeats in one burst: the session reads them all, but the log
// (file and standard-error echo) keeps 50 lines a second of each place plus
// one count, instead of a line or more per heartbeat.
TEST_F(HostileBoxTest, HeartbeatFloodLeavesTheLogBounded) {
  testing_temp::TempDir temp("hostile_box_e2e.");
  ASSERT_TRUE(temp.ok());
  const char* dir = temp.path().c_str();
  setenv("BEAMORA_SHARED_DIR", dir, 1);
  options_.log_file = "//Users//Shared//qz_kzpc_sdk.log";
  options_.tick_ms = 2000;  // a silent box is given up after 90 s, not during the test
  const std::string log = std::string(dir) + "/qz_kzpc_sdk.log";
  std::string ip = BoxIp();
  auto box = StartBox(ip, {"--no-heartbeats"});
  testing::internal::CaptureStderr();
  Project({ip});
  EXPECT_TRUE(box->Command("heartbeat 110000"));
  ASSERT_TRUE(box->WaitFor({"\"burst\""}));
  // Until the log stops growing: every heartbeat has been read.
  long size = -1;
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    FILE* f = fopen(log.c_str(), "r");
    ASSERT_NE(nullptr, f);
    fseek(f, 0, SEEK_END);
    long now = ftell(f);
    fclose(f);
    if (now == size) break;
    size = now;
  }
  auto t = Clock::now();
  EXPECT_EQ(0, proxy_->stopProjection());
  EXPECT_LE(MsSince(t), kPromptCallMs);
  proxy_->terminate();
  const std::string echo = testing::internal::GetCapturedStderr();
  std::printf("log file %ld bytes, echo %zu bytes\n", size, echo.size());
  EXPECT_LT(size, 2 * 1024 * 1024);
  EXPECT_LT(echo.size(), 2u * 1024 * 1024);
  EXPECT_NE(std::string::npos, echo.find(" ... repeated ")) << echo.substr(0, 2000);
  EXPECT_EQ(0, callback_.Count("stop"));
  unsetenv("BEAMORA_SHARED_DIR");
}

// A box that sends heartbeats without pause (1,000,000 queued at once, more
// than the session reads in the whole case): the session's queue is still
// served, so our heartbeats go out, the window's stop returns promptly and
// the box gets the stop request while it is still sending.
TEST_F(HostileBoxTest, AFloodingBoxHoldsNeitherTheHeartbeatNorTheStop) {
  std::string ip = BoxIp();
  auto box = StartBox(ip, {"--no-heartbeats"});
  Project({ip});
  EXPECT_TRUE(box->Command("heartbeat 1000000"));
  ASSERT_TRUE(box->WaitFor({"\"burst\""}));
  // Our heartbeat tick (every 200 ms here) goes on during the flood.
  const int before = box->Count({kRecvEvent, "\"type\": 2325"});
  EXPECT_TRUE(box->WaitFor({kRecvEvent, "\"type\": 2325"}, before + 3, 30000));
  EXPECT_LT(LoggedCount("recv kzp_msg type: DS_HEART_BEAT"), 1000000);  // still flooding
  auto t = Clock::now();
  EXPECT_EQ(0, proxy_->stopProjection());
  const int64_t took = MsSince(t);
  std::printf("stop during the flood returned after %lld ms\n", static_cast<long long>(took));
  EXPECT_LE(took, kPromptCallMs);
  // The stop request reaches the box although the close right after it
  // resets the connection (the flood leaves unread bytes behind): the frame
  // is on the wire before the reset.
  EXPECT_TRUE(box->WaitFor({kRecvEvent, "\"type\": 2324"}, 1, 30000))
      << box->Dump().substr(box->Dump().size() > 3000 ? box->Dump().size() - 3000 : 0);
  // The stop came while the flood was still going: far from all of it was read.
  EXPECT_LT(LoggedCount("recv kzp_msg type: DS_HEART_BEAT"), 1000000);
}

// A valid heartbeat padded to 64 KB with 90 levels of nested unknown groups
// and 32,000 unknown varints, twice a second: its text form is megabytes
// long, but each of its lines in the log file and on standard error is cut
// to a bounded size.
TEST_F(HostileBoxTest, NestedGroupFramesAddABoundedAmountToTheLog) {
  testing_temp::TempDir temp("hostile_box_e2e.");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.path();
  setenv("BEAMORA_SHARED_DIR", dir.c_str(), 1);
  options_.log_file = "//Users//Shared//qz_kzpc_sdk.log";
  options_.tick_ms = 2000;
  std::string ip = BoxIp();
  auto box = StartBox(ip);
  testing::internal::CaptureStderr();
  Project({ip});

  std::string body = std::string("\x0a\x08", 2) + "10.0.0.2";
  body.append(90, static_cast<char>((5 << 3) | 3));
  for (int i = 0; i < 32000; ++i) body += "\x10\x01";
  body.append(90, static_cast<char>((5 << 3) | 4));
  std::string frame = {0x0d, 0x15, 0x09, 0x00, 0x00, 0x15};
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((body.size() >> (8 * i)) & 0xff);
  frame += body;
  std::string hex = "raw ";
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char ch : frame) {
    hex += kDigits[ch >> 4];
    hex += kDigits[ch & 15];
  }

  const int frames = 10;
  for (int i = 0; i < frames; ++i) {
    EXPECT_TRUE(box->Command(hex));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Every frame was read and logged, its dump cut (the session decodes them
  // as before).
  const std::string log = dir + "/qz_kzpc_sdk.log";
  auto cut_dumps = [&] {
    std::string text;
    if (FILE* f = fopen(log.c_str(), "r")) {
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
      fclose(f);
    }
    int count = 0;
    for (size_t at = text.find("more bytes left out]"); at != std::string::npos;
         at = text.find("more bytes left out]", at + 1)) {
      ++count;
    }
    return count;
  };
  for (int i = 0; i < 300 && cut_dumps() < frames; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(frames, cut_dumps());
  EXPECT_EQ(0, callback_.Count("stop"));
  auto t = Clock::now();
  EXPECT_EQ(0, proxy_->stopProjection());
  EXPECT_LE(MsSince(t), kPromptCallMs);
  proxy_->terminate();
  proxy_.reset();
  const std::string echo = testing::internal::GetCapturedStderr();
  long long files = 0;
  // The log file and its backups.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files += static_cast<long long>(entry.file_size());
  }
  std::printf("%d frames: log files %lld bytes, standard error %zu bytes\n", frames, files, echo.size());
  // 10 cut dumps of 16 KiB and the session's own lines; uncut, each frame
  // alone would add megabytes to each.
  EXPECT_LT(files, 1024 * 1024);
  EXPECT_LT(echo.size(), 1024u * 1024);
  unsetenv("BEAMORA_SHARED_DIR");
}

}  // namespace
