/*
 * Reads the processor's features with CPUID and publishes them as a bit mask in vk_cpu_features.
 * Features named in VKX_NO_CPU_FEATURE are taken out before the required ones are checked, so
 * disabling a required one also ends in the fatal message. Bit i belongs to name i, so the feature
 * bits and the name table must keep one order.
 */
#include "common/platform/cpu_features.h"

#include <cpuid.h>

#include <cstdio>

#include "common/platform/environment.h"
#include "common/report/report.h"
#include "common/tools/byte_array_matcher.h"

namespace VKX {

int vk_cpu_features = 0;

namespace {

// Feature names with their leading blank, and their offsets in the table.
const char features_string[] =
    " iwmmxt\0"
    " neon\0"
    " sse2\0"
    " sse3\0"
    " ssse3\0"
    " sse4.1\0"
    " sse4.2\0"
    " avx\0"
    " avx2\0"
    " hle\0"
    " rtm\0";
// " neon" starts at 8: seven characters of " iwmmxt" and its zero. A new name needs its offset
// here and a higher kFeatureCount.
const int features_indices[] = {0, 8, 14, 20, 26, 33, 41, 49, 54, 60, 65, -1};
constexpr int kFeatureCount = 11;
constexpr int kRequired = CpuFeatureSse2 | CpuFeatureSse3 | CpuFeatureSsse3;

// xgetbv faults unless the system has enabled it, so the caller tests bit 27 of ecx1 first.
uint64_t readXcr0() {
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

int detectProcessorFeatures() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  const unsigned maxLeaf = eax;
  if (maxLeaf < 1) return 0;

  int features = CpuFeatureSse2;  // every x86-64 processor has it
  __cpuid(1, eax, ebx, ecx, edx);
  const unsigned ecx1 = ecx;
  if (ecx1 & (1u << 0)) features |= CpuFeatureSse3;
  if (ecx1 & (1u << 9)) features |= CpuFeatureSsse3;
  if (ecx1 & (1u << 19)) features |= CpuFeatureSse41;
  if (ecx1 & (1u << 20)) features |= CpuFeatureSse42;

  // Stays 0 without leaf 7, so the tests on it below find nothing.
  unsigned ebx7 = 0;
  if (maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    ebx7 = ebx;
  }
  // AVX only when the operating system saves the XMM and YMM state.
  if ((ecx1 & (1u << 27)) && (readXcr0() & 6) == 6) {
    if (ecx1 & (1u << 28)) features |= CpuFeatureAvx;
    if (ebx7 & (1u << 5)) features |= CpuFeatureAvx2;
  }
  if (ebx7 & (1u << 4)) features |= CpuFeatureHle;
  if (ebx7 & (1u << 11)) features |= CpuFeatureRtm;
  return features;
}

const char* featureName(int i) { return features_string + features_indices[i]; }

}  // namespace

int vkDetectProcessorFeaturesForTesting() { return detectProcessorFeatures(); }

void jdetectCpuFeatures() {
  int features = detectProcessorFeatures();

  ByteArray disable = jgetenv("VKX_NO_CPU_FEATURE");
  if (!disable.isEmpty()) {
    // Lets the first name in the list match too, as the table's names begin with a blank.
    disable.prepend(' ');
    for (int i = 0; i < kFeatureCount; ++i) {
      const char* name = featureName(i);
      if (findByteArray(disable.constData(), disable.size(), 0, name, static_cast<ssize>(strlen(name))) != -1) {
        features &= ~(1 << i);
      }
    }
  }

  if ((features & kRequired) == kRequired) {
    vk_cpu_features = features | CpuFeaturesDetected;
    return;
  }

  const int missing = kRequired & ~features;
  fputs("Incompatible processor. This build requires the following features:\n   ", stderr);
  for (int i = 0; i < kFeatureCount; ++i) {
    if (missing & (1 << i)) fputs(featureName(i), stderr);
  }
  fputs("\n", stderr);
  fflush(stderr);
  // missing is not 0 here, as __builtin_ctz requires; 0x10 gives 4, which names " ssse3".
  const int lowest = __builtin_ctz(static_cast<unsigned>(missing));
  VKX_REPORT(nullptr).fatal("Aborted. Incompatible processor: missing feature 0x%x -%s.", missing,
                            featureName(lowest));
}

}  // namespace VKX
