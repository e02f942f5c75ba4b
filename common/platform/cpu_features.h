// Processor vector-feature check. jdetectCpuFeatures() runs once at start-up
// (before other threads exist) and ends the process when a feature this
// build requires (sse2, sse3, ssse3) is missing or masked off with the
// environment variable VKX_NO_CPU_FEATURE (names separated by blanks).
#ifndef COMMON_PLATFORM_CPU_FEATURES_H_
#define COMMON_PLATFORM_CPU_FEATURES_H_

namespace VKX {

enum CpuFeature {
  CpuFeatureIwmmxt = 1 << 0,
  CpuFeatureNeon = 1 << 1,
  CpuFeatureSse2 = 1 << 2,
  CpuFeatureSse3 = 1 << 3,
  CpuFeatureSsse3 = 1 << 4,
  CpuFeatureSse41 = 1 << 5,
  CpuFeatureSse42 = 1 << 6,
  CpuFeatureAvx = 1 << 7,
  CpuFeatureAvx2 = 1 << 8,
  CpuFeatureHle = 1 << 9,
  CpuFeatureRtm = 1 << 10,
  CpuFeaturesDetected = 1 << 31,
};

// Bit 31 once detection has run; bits 0-10 the features above.
extern int vk_cpu_features;

void jdetectCpuFeatures();

// Feature bits of the processor before the environment mask (for tests).
int vkDetectProcessorFeaturesForTesting();

}  // namespace VKX

#endif  // COMMON_PLATFORM_CPU_FEATURES_H_
