// The CPU rule end to end: a whole desktop projection (the real session and
// video path on a private Xvfb screen) to the simulated box on loopback. The
// machine's load is what the encoder's CPU rule reads from /proc/stat; here
// the test writes that file itself (a private mount namespace binds a file of
// the test over it for this process), so a busy spell starts and ends when the
// test says, whatever else the machine runs. Under the load the rule lowers
// the frame rate; once the load ends, the box's receiver reports (sent once a
// second, no loss) bring it back. Without reports nothing does, until the box
// starts reporting.
//
// The frame rate is the box's count of pictures in the last second of the
// stream's own time (RTP timestamps). Every wait has a deadline far beyond
// the engine's own periods (2 s CPU samples, reports every second and the
// 5 s hold of the network adaptation); the one window in which the rate must
// not move is 10 s without reports: two of those holds, after each of which a
// report would raise it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzpc/kzpc_utils/verf_code.h"
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"
#include "testing/loopback/loopback_net.h"
#include "testing/session_callback/recording_session_callback.h"
#include "testing/sim_box/sim_box_process.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/xvfb/xvfb_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

int Field(const std::string& line, const std::string& name) {
  std::smatch m;
  if (std::regex_search(line, m, std::regex("\\\"" + name + "\\\": (-?[0-9]+)"))) return std::stoi(m[1]);
  return -1;
}

// /proc/stat as this test writes it, for this process and the threads and
// children it starts afterwards: two processors whose busy share is 95 %
// while busy and 5 % otherwise, advanced every 50 ms. Must be made before the
// process starts any thread (a mount namespace is left by the calling thread
// only). Needs root.
class FakeProcStat {
 public:
  explicit FakeProcStat(const std::string& path) : path_(path) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0 || !Write()) return;
    // Private mounts first: nothing done here may reach the machine's own namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    if (mount(path_.c_str(), "/proc/stat", nullptr, MS_BIND, nullptr) != 0) return;
    mounted_ = true;
    std::ifstream seen("/proc/stat");
    std::string first;
    std::getline(seen, first);
    if (first.rfind("cpu  ", 0) != 0 || first.find("00000000000000001000") == std::string::npos) return;
    ok_ = true;
    writer_ = std::thread([this] {
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const bool busy = busy_.load();
        busy_ticks_ += busy ? 95 : 5;
        idle_ticks_ += busy ? 5 : 95;
        Write();
      }
    });
  }
  ~FakeProcStat() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (mounted_) umount2("/proc/stat", MNT_DETACH);
    if (fd_ >= 0) close(fd_);
  }

  bool ok() const { return ok_; }
  void SetBusy(bool busy) { busy_ = busy; }

 private:
  // Same length every time, written at once over the old text.
  bool Write() {
    char text[256];
    const int n = snprintf(text, sizeof(text),
                           "cpu  %020" PRIu64 " 0 0 %020" PRIu64 " 0 0 0 0 0 0\n"
                           "cpu0 0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0 0 0\n",
                           busy_ticks_, idle_ticks_);
    return pwrite(fd_, text, static_cast<size_t>(n), 0) == n;
  }

  std::string path_;
  int fd_ = -1;
  bool mounted_ = false;
  bool ok_ = false;
  uint64_t busy_ticks_ = 1000;
  uint64_t idle_ticks_ = 1000;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

class FrameRateRecoveryE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    cpu_.reset(new FakeProcStat(temp_.Join("stat")));
    if (!cpu_->ok()) GTEST_SKIP() << "no private mount namespace for /proc/stat here";
    xvfb_.reset(new XvfbProcess("1280x720x24"));
    ASSERT_TRUE(xvfb_->ok());
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    setenv("BEAMORA_SHARED_DIR", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    printf("%s\n", history_.c_str());
    if (proxy_) {
      proxy_->stopProjection();
      proxy_->terminate();
    }
    proxy_.reset();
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
  std::string Stats() {
    const int before = box_->Count({"\"event\": \"stats\""});
    if (!box_->Command("stats") || !box_->WaitFor({"\"event\": \"stats\""}, before + 1, 20000)) return "";
    return box_->Lines({"\"event\": \"stats\""}).back();
  }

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

  // The rate of an unloaded machine, and the marks for "lowered" and "back".
  // The codec asks for 20 pictures a second; a loaded test machine may encode
  // fewer, so the marks follow what this run reached.
  void SteadyRate() {
    ASSERT_TRUE(WaitForRate([](int r) { return r >= 10; }, seconds(60), "start")) << history_;
    RateHolds([this](int r) { full_ = std::max(full_, r); return true; }, seconds(3), "steady");
    lowered_ = full_ * 2 / 3;  // two cuts of the rule (0.8 each) at least
    back_ = full_ * 9 / 10;
    history_ += "\nsteady " + std::to_string(full_);
  }

  testing_temp::TempDir temp_{"frame_rate_e2e."};
  std::unique_ptr<FakeProcStat> cpu_;
  std::unique_ptr<XvfbProcess> xvfb_;
  testing_loopback::LoopbackNet net_;
  std::string box_ip_;
  std::unique_ptr<SimBoxProcess> box_;
  RecordingSessionCallback callback_;
  std::unique_ptr<P2PDsClientSessionProxy> proxy_;
  std::string history_ = "frame rates read";
  int full_ = 0, lowered_ = 0, back_ = 0;
};

TEST_F(FrameRateRecoveryE2eTest, ReceiverReportsBringTheRateBackAfterALoadSpell) {
  Project({});
  SteadyRate();
  cpu_->SetBusy(true);
  ASSERT_TRUE(WaitForRate([this](int r) { return r <= lowered_; }, seconds(90), "busy")) << history_;
  cpu_->SetBusy(false);
  EXPECT_TRUE(WaitForRate([this](int r) { return r >= back_; }, seconds(60), "idle")) << history_;

  // The box reported all along, and saw nothing lost on loopback.
  const std::string stats = Stats();
  EXPECT_GT(Field(stats, "rr_sent"), 10) << stats;
  EXPECT_GT(Field(stats, "sr_received"), 0) << stats;
  EXPECT_EQ(0, Field(stats, "fraction_lost")) << stats;
}

TEST_F(FrameRateRecoveryE2eTest, WithoutReportsTheLoweredRateStaysUntilTheBoxReports) {
  Project({"--no-rtcp"});
  SteadyRate();
  cpu_->SetBusy(true);
  ASSERT_TRUE(WaitForRate([this](int r) { return r <= lowered_; }, seconds(90), "busy")) << history_;
  cpu_->SetBusy(false);
  EXPECT_TRUE(RateHolds([this](int r) { return r <= lowered_; }, seconds(10), "idle, no reports")) << history_;
  EXPECT_EQ(0, Field(Stats(), "rr_sent"));
  ASSERT_TRUE(box_->Command("rtcp on"));
  EXPECT_TRUE(WaitForRate([this](int r) { return r >= back_; }, seconds(60), "reports")) << history_;
}

}  // namespace
