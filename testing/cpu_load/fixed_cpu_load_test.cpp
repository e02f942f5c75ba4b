/*
 * Reads FixedCpuLoad through the engine's own sampler. An idle file must give a load of 0 while
 * BusyLoops occupies the processors, and a share of 1 must then show up as full load on each.
 */
#include "testing/cpu_load/fixed_cpu_load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testing/cpu_load/busy_loops.h"
#include "webrtc/system_wrappers/cpu_sampler.h"

namespace {

using Clock = std::chrono::steady_clock;

// The engine's sampler over `span`: the highest load it reads, per processor.
float HighestLoad(webrtc::CpuSampler& sampler, Clock::duration span) {
  float highest = 0;
  for (const auto end = Clock::now() + span; Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The sampler's figure is a sum over processors: 4.0 on four of them becomes 1.0.
    highest = std::max(highest, sampler.GetSystemLoad() / static_cast<float>(sampler.GetMaxCpus()));
  }
  return highest;
}

TEST(FixedCpuLoadTest, TheSamplerReadsTheShareTheTestSetsWhateverTheMachineRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  testing_cpu::FixedCpuLoad load;
  ASSERT_TRUE(load.ok());
  webrtc::CpuSampler sampler;
  ASSERT_EQ(0, sampler.Init());
  EXPECT_EQ(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), sampler.GetMaxCpus());
  {
    testing_cpu::BusyLoops loops;
    EXPECT_EQ(0.0f, HighestLoad(sampler, std::chrono::seconds(1))) << "the machine's own load leaked in";
  }
  load.SetBusyShare(1.0);
  // The loop repeats short samplings until one is above 0, so the test does not depend on how soon
  // the sampler notices the new share.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  float seen = 0;
  while (seen == 0 && Clock::now() < deadline) seen = HighestLoad(sampler, std::chrono::milliseconds(200));
  EXPECT_FLOAT_EQ(1.0f, seen);
}

}  // namespace
