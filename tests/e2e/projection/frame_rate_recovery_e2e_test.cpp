// The CPU rule end to end: a whole desktop projection (the real session and
// video path on a private Xvfb screen) to the simulated box on loopback. The
// machine's load is what the encoder's CPU rule reads from /proc/stat; here
// the test sets what it reads (testing/cpu_load), so a busy spell starts and
// ends when the test says, whatever else the machine runs. Under the load the
// rule lowers the frame rate; once the load ends, the box's receiver reports
// (sent once a second, no loss) bring it back. Without reports nothing does,
// until the box starts reporting. And a projection starved of processor time
// under a load reading held at 100 % keeps delivering pictures all the way
// down to the rule's floor of one a second.
//
// The rate the rule sets is what the encoder was told, as the engine's trace
// lines say it (a CPU cut, a decision on a receiver report): the box's count
// of pictures follows it only as far as the machine keeps up, so load beside
// the test would move that count, not the rule. Where pictures must arrive,
// the box's count (pictures in the last second of the stream's own time, RTP
// timestamps) is read. Every wait has a deadline far beyond the engine's own
// periods (2 s CPU samples, reports every second and the 5 s hold of the
// network adaptation); the one window in which the rate must not move is 10 s
// without reports: two of those holds, after each of which a report would
// raise it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/message_logger.h"
#include "common/text/string.h"
#include "common/tools/byte_array.h"
#include "kzpc/kzpc_utils/verf_code.h"
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"
#include "testing/cpu_load/busy_loops.h"
#include "testing/cpu_load/fixed_cpu_load.h"
#include "testing/loopback/loopback_net.h"
#include "testing/session_callback/recording_session_callback.h"
#include "testing/sim_box/sim_box_process.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/xvfb/changing_screen.h"
#include "testing/xvfb/xvfb_process.h"
#include "webrtc/common_types.h"
#include "webrtc/system_wrappers/trace.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

int Field(const std::string& line, const std::string& name) { return SimBoxProcess::Field(line, name); }

// The machine's busy share as this test sets it: 95 % while busy, 5 % otherwise.
constexpr double kBusy = 0.95;
constexpr double kIdle = 0.05;
// The longest a starved projection may go without a picture: generous, as
// the CPU rule's floor is one a second.
constexpr int kLongestGapMs = 5000;
// The rate the codec asks for, which the encoder is told at the start.
constexpr int kCodecRate = 20;

// The rate the encoder was last told, from the engine's trace lines: a CPU
// cut ("reduce encoder frameRate to N") or a decision on the box's reports
// ("set frameRate:N"). Lines come from the engine's threads.
struct ToldRate {
  std::mutex mu;
  int rate = kCodecRate;
  std::string lines;  // every rate line, for the failure message
};
ToldRate* g_told = nullptr;
VKX::VkLogMessageHandler g_previous_handler = nullptr;

void FollowToldRate(VKX::VkLoggingMessageType type, const VKX::MessageLogContext& context, const VKX::String& text) {
  const VKX::ByteArray utf8 = text.toUtf8();
  const std::string line(utf8.constData(), static_cast<size_t>(utf8.size()));
  for (const char* mark : {"reduce encoder frameRate to ", "set frameRate:"}) {
    const size_t at = line.find(mark);
    if (at == std::string::npos || g_told == nullptr) continue;
    std::lock_guard<std::mutex> lock(g_told->mu);
    g_told->rate = std::atoi(line.c_str() + at + std::strlen(mark));
    g_told->lines += " " + std::to_string(g_told->rate);
  }
  if (g_previous_handler != nullptr) g_previous_handler(type, context, text);
}

class FrameRateRecoveryE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    cpu_.reset(new testing_cpu::FixedCpuLoad(kIdle));
    if (!cpu_->ok()) GTEST_SKIP() << "no private mount namespace for /proc/stat here";
    xvfb_.reset(new XvfbProcess("1280x720x24"));
    ASSERT_TRUE(xvfb_->ok());
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    setenv("BEAMORA_SHARED_DIR", temp_.path().c_str(), 1);
    g_told = &told_;
    g_previous_handler = VKX::installMessageHandler(&FollowToldRate);
  }
  void TearDown() override {
    printf("%s\n", History().c_str());
    if (proxy_) {
      proxy_->stopProjection();
      proxy_->terminate();
    }
    proxy_.reset();
    if (g_told == &told_) {
      VKX::installMessageHandler(g_previous_handler);
      g_told = nullptr;
    }
    unsetenv("BEAMORA_SHARED_DIR");
    unsetenv("DISPLAY");
  }

  // A desktop projection at 1280x720 to a box started with `box_args`.
  void Project(const std::vector<std::string>& box_args) {
    ASSERT_TRUE(net_.ok());
    box_ip_ = net_.Address(1);
    std::vector<std::string> args = {"--media"};
    args.insert(args.end(), box_args.begin(), box_args.end());
    box_.reset(new SimBoxProcess(box_ip_ + ":11222", args));
    ASSERT_TRUE(box_->WaitReady()) << box_->Dump();
    P2PDsClientSessionOptions options;
    options.local_ip = [] { return std::string("127.9.9.9"); };
    options.log_file.clear();  // the engine's lines stay with the test's handler
    proxy_.reset(new P2PDsClientSessionProxy(&callback_, options));
    ASSERT_EQ(0, proxy_->init());
    P2PDsClientSettings settings;
    settings.link_num = 1;
    settings.video_quality = 1;
    char code[6];
    ASSERT_EQ(0, kzpc_utils::get_verf_code_from_ip(box_ip_.c_str(), code));
    settings.verf_code[0] = code;
    ASSERT_EQ(0, proxy_->startProjection(settings));
    ASSERT_TRUE(callback_.WaitFor("accept")) << box_->Dump();
  }

  // The box's counts now (a "stats" event line).
  std::string Stats() { return box_->Stats(); }

  // Reads the box's frame rate twice a second until `pred` holds for it
  // (true) or `limit` passes (false). Every rate read goes to `history`.
  template <typename Pred>
  bool WaitForRate(Pred pred, Clock::duration limit, const char* phase) {
    const auto deadline = Clock::now() + limit;
    history_ += std::string("\n") + phase + ":";
    while (Clock::now() < deadline) {
      const int rate = Field(Stats(), "frame_rate");
      history_ += " " + std::to_string(rate);
      if (rate >= 0 && pred(rate)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }

  // Reads the rate twice a second for `length`; false at the first one for
  // which `pred` does not hold.
  template <typename Pred>
  bool RateHolds(Pred pred, Clock::duration length, const char* phase) {
    const auto end = Clock::now() + length;
    history_ += std::string("\n") + phase + ":";
    while (Clock::now() < end) {
      const int rate = Field(Stats(), "frame_rate");
      history_ += " " + std::to_string(rate);
      if (!pred(rate)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return true;
  }

  int Told() {
    std::lock_guard<std::mutex> lock(told_.mu);
    return told_.rate;
  }

  // Reads the told rate twice a second until `pred` holds for it (true) or
  // `limit` passes (false), as WaitForRate.
  template <typename Pred>
  bool WaitForTold(Pred pred, Clock::duration limit, const char* phase) {
    const auto deadline = Clock::now() + limit;
    history_ += std::string("\n") + phase + " (told):";
    while (Clock::now() < deadline) {
      const int rate = Told();
      history_ += " " + std::to_string(rate);
      if (pred(rate)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }

  // The told rate for `length`, as RateHolds.
  template <typename Pred>
  bool ToldHolds(Pred pred, Clock::duration length, const char* phase) {
    const auto end = Clock::now() + length;
    history_ += std::string("\n") + phase + " (told):";
    while (Clock::now() < end) {
      const int rate = Told();
      history_ += " " + std::to_string(rate);
      if (!pred(rate)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return true;
  }

  // Pictures reach the box; from then on the engine traces its warnings too
  // (the CPU rule's cuts are warnings; the start sets errors only).
  void Streaming() {
    ASSERT_TRUE(WaitForRate([](int r) { return r >= 1; }, seconds(60), "start")) << history_;
    webrtc::Trace::set_level_filter(webrtc::Trace::level_filter() | webrtc::kTraceWarning);
  }

  std::string History() {
    std::lock_guard<std::mutex> lock(told_.mu);
    return history_ + "\nrate lines:" + told_.lines;
  }

  // Two cuts of the rule (0.8 each) at least, and most of the way back.
  static constexpr int kLowered = kCodecRate * 2 / 3;
  static constexpr int kBack = kCodecRate * 9 / 10;

  testing_temp::TempDir temp_{"frame_rate_e2e."};
  std::unique_ptr<testing_cpu::FixedCpuLoad> cpu_;
  std::unique_ptr<XvfbProcess> xvfb_;
  testing_loopback::LoopbackNet net_;
  std::string box_ip_;
  std::unique_ptr<SimBoxProcess> box_;
  RecordingSessionCallback callback_;
  std::unique_ptr<P2PDsClientSessionProxy> proxy_;
  std::string history_ = "frame rates read";
  ToldRate told_;
};

TEST_F(FrameRateRecoveryE2eTest, ReceiverReportsBringTheRateBackAfterALoadSpell) {
  Project({});
  Streaming();
  cpu_->SetBusyShare(kBusy);
  ASSERT_TRUE(WaitForTold([](int r) { return r <= kLowered; }, seconds(90), "busy")) << History();
  cpu_->SetBusyShare(kIdle);
  EXPECT_TRUE(WaitForTold([](int r) { return r >= kBack; }, seconds(60), "idle")) << History();

  // The box reported all along, and saw nothing lost on loopback.
  const std::string stats = Stats();
  EXPECT_GT(Field(stats, "rr_sent"), 10) << stats;
  EXPECT_GT(Field(stats, "sr_received"), 0) << stats;
  EXPECT_EQ(0, Field(stats, "fraction_lost")) << stats;
}

// Starved: twice as many spinning threads beside the client as the machine
// has processors, the load reading held at 100 % and a screen whose every
// picture changes. The rule lowers the frame rate step by step to its floor
// of one picture a second and holds it there (no reports raise it), and
// pictures reach the box all along: no stretch of the stream, in its own
// time or on the box's clock, goes without one for more than a few seconds.
TEST_F(FrameRateRecoveryE2eTest, AStarvedProjectionKeepsDeliveringPicturesDownToTheFloor) {
  cpu_->SetBusyShare(1.0);
  ChangingScreen screen(xvfb_->display(), 1280, 720);
  ASSERT_TRUE(screen.ok());
  Project({"--no-rtcp"});
  testing_cpu::BusyLoops loops;
  ASSERT_TRUE(WaitForRate([](int r) { return r >= 1; }, seconds(60), "first picture")) << History();
  // Nine cuts of a fifth, one every 2 s, take the codec's 20 a second to one.
  RateHolds([](int) { return true; }, seconds(25), "starved");
  ASSERT_TRUE(WaitForRate([](int r) { return r <= 2; }, seconds(90), "down")) << history_;
  EXPECT_TRUE(RateHolds([](int r) { return r <= 2; }, seconds(15), "at the floor")) << history_;

  const std::string stats = Stats();
  history_ += "\n" + stats;
  EXPECT_GE(Field(stats, "access_units"), 15) << stats;
  EXPECT_LE(Field(stats, "max_picture_gap_ms"), kLongestGapMs) << stats;
  EXPECT_LE(Field(stats, "max_arrival_gap_ms"), kLongestGapMs) << stats;
}

TEST_F(FrameRateRecoveryE2eTest, WithoutReportsTheLoweredRateStaysUntilTheBoxReports) {
  Project({"--no-rtcp"});
  Streaming();
  cpu_->SetBusyShare(kBusy);
  ASSERT_TRUE(WaitForTold([](int r) { return r <= kLowered; }, seconds(90), "busy")) << History();
  cpu_->SetBusyShare(kIdle);
  const int lowered = Told();
  EXPECT_TRUE(ToldHolds([lowered](int r) { return r <= lowered; }, seconds(10), "idle, no reports")) << History();
  EXPECT_EQ(0, Field(Stats(), "rr_sent"));
  ASSERT_TRUE(box_->Command("rtcp on"));
  EXPECT_TRUE(WaitForTold([](int r) { return r >= kBack; }, seconds(60), "reports")) << History();
}

}  // namespace
