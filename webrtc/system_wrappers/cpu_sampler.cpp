/*
 * Turns the cumulative counters of a /proc/stat style file into a load figure. Init stores a first
 * busy/total pair and the processor count. GetSystemLoad then reads a new pair, divides the
 * differences and keeps the new pair as the next baseline.
 */
#include "webrtc/system_wrappers/cpu_sampler.h"

#include <cstdio>
#include <cstring>

namespace webrtc {

CpuSampler::CpuSampler(const char* stat_path) : path_(stat_path ? stat_path : "") {}

bool CpuSampler::ReadSample(uint64_t& busy, uint64_t& total, int* cpus) const {
  FILE* f = fopen(path_.c_str(), "re");
  if (f == nullptr) return false;
  char line[512];
  bool found = false;
  int count = 0;
  while (fgets(line, sizeof(line), f) != nullptr) {
    if (strncmp(line, "cpu ", 4) == 0) {
      // user nice system idle iowait irq softirq steal
      unsigned long long v[8] = {0};
      const int n = sscanf(line + 4, "%llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                           &v[4], &v[5], &v[6], &v[7]);
      // Idle is the fourth column, so fewer than four numbers cannot give a busy figure.
      if (n < 4) break;
      total = 0;
      for (int i = 0; i < n; ++i) total += v[i];
      // Idle and iowait are not busy time: 100 0 100 800 50 gives total 1050 and busy 200.
      busy = total - v[3] - (n > 4 ? v[4] : 0);
      found = true;
    } else if (strncmp(line, "cpu", 3) == 0 && line[3] >= '0' && line[3] <= '9') {
      ++count;
    }
  }
  fclose(f);
  if (cpus != nullptr) *cpus = count > 0 ? count : 1;
  return found;
}

int CpuSampler::Init() {
  uint64_t busy = 0, total = 0;
  int cpus = 0;
  if (!ReadSample(busy, total, &cpus)) return -1;
  last_busy_ = busy;
  last_total_ = total;
  cpus_ = cpus;
  initialised_ = true;
  return 0;
}

float CpuSampler::GetSystemLoad() {
  if (!initialised_) return 0.0f;
  uint64_t busy = 0, total = 0;
  if (!ReadSample(busy, total, nullptr)) return 0.0f;
  // Counters that stood still or went back give no usable difference, so this sample only becomes
  // the new baseline.
  if (total <= last_total_ || busy < last_busy_) {
    last_busy_ = busy;
    last_total_ = total;
    return 0.0f;
  }
  const double share = static_cast<double>(busy - last_busy_) / static_cast<double>(total - last_total_);
  last_busy_ = busy;
  last_total_ = total;
  return static_cast<float>(share * cpus_);
}

int CpuSampler::GetMaxCpus() { return cpus_; }

}  // namespace webrtc
