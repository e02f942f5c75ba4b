// A whole desktop projection without a window: the real session, the real
// desktop video path on a private Xvfb screen, and the simulated box (with
// its independent RTP receiver and ffmpeg) on loopback addresses of this test.
// The CPU rule reads a fixed, idle load, and every count is awaited with a
// deadline: a busy machine makes the run slower, not its outcome different.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "kzpc/kzpc_utils/verf_code.h"
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"
#include "testing/cpu_load/fixed_cpu_load.h"
#include "testing/loopback/loopback_net.h"
#include "testing/session_callback/recording_session_callback.h"
#include "testing/sim_box/sim_box_process.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/xvfb/xvfb_process.h"

namespace {

// Until what must come has come: only a fault waits this long.
constexpr int kMustArriveMs = 60000;

double Time(const std::string& line) {
  std::smatch m;
  if (std::regex_search(line, m, std::regex("\\\"t\\\": ([0-9.]+)"))) return std::stod(m[1]);
  return -1;
}

TEST(DesktopProjectionE2eTest, BoxDecodesTheScreenAndGetsHeartbeatsAndCursor) {
  testing_cpu::FixedCpuLoad idle;
  XvfbProcess xvfb("1920x1080x24");
  ASSERT_TRUE(xvfb.ok());
  setenv("DISPLAY", xvfb.display().c_str(), 1);

  testing_loopback::LoopbackNet net;
  ASSERT_TRUE(net.ok());
  std::string box_ip = net.Address(1);
  SimBoxProcess box(box_ip + ":11222", {"--media", "--version", "1.0.9.20160101"});
  ASSERT_TRUE(box.WaitReady()) << box.Dump();

  RecordingSessionCallback callback;
  P2PDsClientSessionOptions options;
  options.local_ip = [] { return std::string("127.9.9.9"); };
  // The native log goes to its file in a shared folder of this test.
  testing_temp::TempDir temp("projection_e2e.");
  ASSERT_TRUE(temp.ok());
  const char* dir = temp.path().c_str();
  setenv("BEAMORA_SHARED_DIR", dir, 1);
  P2PDsClientSessionProxy proxy(&callback, options);
  ASSERT_EQ(0, proxy.init());

  P2PDsClientSettings settings;
  settings.link_num = 1;
  settings.video_quality = 1;
  char code[6];
  ASSERT_EQ(0, kzpc_utils::get_verf_code_from_ip(box_ip.c_str(), code));
  settings.verf_code[0] = code;
  ASSERT_EQ(0, proxy.startProjection(settings));
  ASSERT_TRUE(callback.WaitFor("accept")) << box.Dump();

  // Let it run across a few heartbeat ticks.
  ASSERT_TRUE(box.WaitFor({"\"event\": \"recv\"", "\"type\": 2325"}, 5, kMustArriveMs)) << box.Dump();
  // Heartbeats every 2,000 ms, as the box saw them arrive (taken before the
  // box is asked to decode: it reads nothing while it decodes). Each tick is
  // set when the last one ran and the box reads in its own time, so a loaded
  // machine stretches a gap and shortens the next by the box's delay: the
  // mean over four gaps evens that out and still tells a 2 s tick from a 1 s
  // or 3 s one.
  std::vector<std::string> beats = box.Lines({"\"event\": \"recv\"", "\"type\": 2325"});
  const double mean_gap = (Time(beats[4]) - Time(beats[0])) / 4;
  EXPECT_GE(mean_gap, 1.5);
  EXPECT_LE(mean_gap, 2.5);
  // Video, cursor and the box's reports of what it receives.
  std::string stats;
  EXPECT_TRUE(box.WaitForStats(
      [](const std::string& line) {
        return SimBoxProcess::Field(line, "rtp") > 20 && SimBoxProcess::Field(line, "access_units") > 5 &&
               SimBoxProcess::Field(line, "cursor") > 0 && SimBoxProcess::Field(line, "rr_sent") > 0;
      },
      kMustArriveMs, &stats))
      << stats;

  EXPECT_TRUE(box.Command("decode"));
  ASSERT_TRUE(box.WaitFor({"\"event\": \"decoded\""}, 1, 60000));
  std::string decoded = box.Lines({"\"event\": \"decoded\""}).back();
  EXPECT_NE(std::string::npos, decoded.find("\"ok\": true")) << decoded;
  EXPECT_EQ(1280, SimBoxProcess::Field(decoded, "width")) << decoded;
  EXPECT_EQ(720, SimBoxProcess::Field(decoded, "height")) << decoded;
  EXPECT_GT(SimBoxProcess::Field(decoded, "frames"), 5) << decoded;

  ASSERT_EQ(0, proxy.stopProjection());
  EXPECT_TRUE(box.WaitFor({"\"event\": \"recv\"", "\"type\": 2324"})) << box.Dump();
  // The video has stopped: the box reads everything waiting before it counts.
  const std::string stopped = box.Stats();
  usleep(300 * 1000);
  const std::string later = box.Stats();
  ASSERT_FALSE(stopped.empty() || later.empty());
  EXPECT_EQ(SimBoxProcess::Field(stopped, "rtp"), SimBoxProcess::Field(later, "rtp"));

  EXPECT_EQ(0, proxy.terminate());
  // Every line reached the log file, the video engine's among them.
  FILE* log = fopen((std::string(dir) + "/qz_kzpc_sdk.log").c_str(), "r");
  ASSERT_NE(nullptr, log);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), log)) > 0) text.append(buf, n);
  fclose(log);
  EXPECT_NE(std::string::npos, text.find("startDesktopCapture leave"));
  EXPECT_NE(std::string::npos, text.find("send kzp_msg type: DS_START_PROJECTION_REQUEST(2322)"));
  // The box's reports reached the engine through the first box's transport.
  EXPECT_NE(std::string::npos, text.find("receive rtcp from:" + box_ip + ", port:11112"));
  unsetenv("BEAMORA_SHARED_DIR");
  unsetenv("DISPLAY");
}

}  // namespace
