#include "webrtc/video_engine/encoder/vie_net_simulator.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "testing/watchdog/finish_within.h"
#include "webrtc/system_wrappers/event_wrapper.h"

namespace webrtc {
namespace {

struct Report {
  uint32_t bps;
  uint8_t loss;
  uint32_t rtt;
};

class RecordingSink : public ViENetSimulatorSink {
 public:
  void OnNetworkChanged(uint32_t bps, uint8_t loss, uint32_t rtt) override {
    reports.push_back({bps, loss, rtt});
    if (on_report) on_report();
  }
  std::vector<Report> reports;
  std::function<void()> on_report;
};

TEST(NetSimulatorTest, ReplaysItsTableEvery5500MsAndWraps) {
  SimulatedClock clock(0);
  RecordingSink sink;
  ViENetSimulator sim(&clock, &sink);
  clock.AdvanceTimeMilliseconds(1000);
  sim.Init();
  // However often it is asked, a step needs 5,500 ms since the previous one.
  for (int ms = 0; ms < 17 * 5500 + 2000; ms += 100) {
    sim.PerformNetSimulator();
    clock.AdvanceTimeMilliseconds(100);
  }
  ASSERT_EQ(17u, sink.reports.size());
  const uint8_t kLossBytes[16] = {0, 13, 38, 64, 51, 5, 0, 0, 26, 46, 38, 23, 5, 0, 0, 3};
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_target_bitrate_change_list[i] * 1000, sink.reports[i].bps);
    EXPECT_EQ(kLossBytes[i], sink.reports[i].loss);
    EXPECT_EQ(g_rtt_list[i], sink.reports[i].rtt);
  }
  EXPECT_EQ(300000u, sink.reports[3].bps);
  EXPECT_EQ(64, sink.reports[3].loss);
  EXPECT_EQ(26u, sink.reports[3].rtt);
  EXPECT_EQ(256000u, sink.reports[15].bps);
  EXPECT_EQ(3, sink.reports[15].loss);
  EXPECT_EQ(100u, sink.reports[15].rtt);
  EXPECT_EQ(450000u, sink.reports[16].bps) << "after case 15 comes case 0";
}

TEST(NetSimulatorTest, SwitchingIsIdempotentAndStopsItsThread) {
  SimulatedClock clock(0);
  RecordingSink sink;
  ViENetSimulator sim(&clock, &sink);
  EXPECT_EQ(0, sim.SetNetworkConditionSimulator(false)) << "off while off";
  EXPECT_EQ(0, sim.StopNetSimulatorThread()) << "no thread: a warning only";
  EXPECT_EQ(0, sim.SetNetworkConditionSimulator(true));
  EXPECT_TRUE(sim.ThreadRunningForTesting());
  EXPECT_EQ(0, sim.SetNetworkConditionSimulator(true));
  EXPECT_EQ(0, sim.SetNetworkConditionSimulator(false));
  EXPECT_FALSE(sim.ThreadRunningForTesting());
  EXPECT_TRUE(sink.reports.empty()) << "the fake clock never reached a step";
}

// Switched off, and off then on again, from inside a report on the simulator
// thread (as an encoder observer may from OnExperienceIndex): the switch
// returns, the thread ends without its wrapper being deleted under it (a read
// of the freed wrapper in the sanitizer tree), and the simulator can still
// be switched and destroyed.
TEST(NetSimulatorTest, SwitchedFromInsideItsOwnReport) {
  for (bool again_on : {false, true}) {
    SCOPED_TRACE(again_on ? "off, then on" : "off");
    SimulatedClock clock(0);
    RecordingSink sink;
    EventWrapper switched;
    {
      ViENetSimulator sim(&clock, &sink);
      sim.Init();
      clock.AdvanceTimeMilliseconds(ViENetSimulator::kStepMs);  // case 0 is due at the first check
      sink.on_report = [&] {
        EXPECT_EQ(0, sim.SetNetworkConditionSimulator(false));
        if (again_on) {
          EXPECT_EQ(0, sim.SetNetworkConditionSimulator(true));
        }
        switched.Set();
      };
      testing_watchdog::FinishWithin(std::chrono::seconds(30), "switching from inside a report", [&] {
        ASSERT_EQ(0, sim.SetNetworkConditionSimulator(true));
        ASSERT_EQ(kEventSignaled, switched.Wait(30000));
        EXPECT_EQ(again_on, sim.on());
        EXPECT_EQ(again_on, sim.ThreadRunningForTesting());
        EXPECT_EQ(0, sim.SetNetworkConditionSimulator(!again_on));
        EXPECT_EQ(0, sim.SetNetworkConditionSimulator(false));
        EXPECT_FALSE(sim.ThreadRunningForTesting());
      });
    }
    EXPECT_EQ(1u, sink.reports.size()) << "the clock stood still after case 0";
  }
}

}  // namespace
}  // namespace webrtc
