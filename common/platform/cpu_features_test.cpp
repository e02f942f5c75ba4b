/*
 * Compares start-up detection with the real processor: vkDetectProcessorFeaturesForTesting() gives
 * the unmasked bits as a baseline, so the expectations also hold where optional features differ.
 * The mask variable and vk_cpu_features are process-wide, so the fixture resets both after each
 * test.
 */
#include "common/platform/cpu_features.h"

#include <cstdlib>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace VKX {
namespace {

constexpr char kMaskVariable[] = "VKX_NO_CPU_FEATURE";

class CpuFeaturesTest : public testing::Test {
 protected:
  void TearDown() override {
    unsetenv(kMaskVariable);
    vk_cpu_features = 0;
  }
};

TEST_F(CpuFeaturesTest, DetectsRequiredFeatures) {
  unsetenv(kMaskVariable);
  jdetectCpuFeatures();
  EXPECT_TRUE(vk_cpu_features & CpuFeaturesDetected);
  EXPECT_EQ(vk_cpu_features & ~CpuFeaturesDetected, vkDetectProcessorFeaturesForTesting());
  // 0x1c is sse2 (4) + sse3 (8) + ssse3 (16).
  EXPECT_EQ(vk_cpu_features & 0x1c, 0x1c);
  EXPECT_EQ(vk_cpu_features & (CpuFeatureIwmmxt | CpuFeatureNeon), 0);
}

TEST_F(CpuFeaturesTest, EnvironmentMask) {
  const int all = vkDetectProcessorFeaturesForTesting();
  struct Case {
    const char* mask;
    int cleared;
  } cases[] = {
      {"", 0},
      {"avx2 sse4.2", CpuFeatureAvx2 | CpuFeatureAvx | CpuFeatureSse42},  // " avx" is part of " avx2"
      {"sse4.1", CpuFeatureSse41},
      {"rtm,hle", CpuFeatureRtm},  // ",hle" has no leading blank
      {"nonsense", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    setenv(kMaskVariable, c.mask, 1);
    jdetectCpuFeatures();
    // Nothing is reset between cases, so equality also shows that masks do not add up: the
    // "sse4.1" case expects the processor's avx2 bit back.
    EXPECT_EQ(vk_cpu_features, (all & ~c.cleared) | CpuFeaturesDetected);
  }
}

TEST_F(CpuFeaturesTest, MissingRequiredFeatureAborts) {
  struct Case {
    const char* mask;
    const char* listed;
    const char* fatal;
  } cases[] = {
      {"ssse3", "features:\n    ssse3\n", "missing feature 0x10 - ssse3\\."},
      {"sse3 sse2", "features:\n    sse2 sse3\n", "missing feature 0xc - sse2\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // The statement runs in a child process, so its mask and exit leave this one untouched. In the
    // second case 0xc is sse2 (4) + sse3 (8).
    EXPECT_DEATH(
        {
          setenv(kMaskVariable, c.mask, 1);
          jdetectCpuFeatures();
        },
        testing::AllOf(testing::HasSubstr(std::string("Incompatible processor. This build requires the following ") + c.listed),
                       testing::ContainsRegex(c.fatal)));
  }
}

}  // namespace
}  // namespace VKX
