// Machine CPU load sampled from the kernel's statistics file (/proc/stat).
// GetSystemLoad reports the busy share of all processors since the previous
// sample (or Init) times their number: 0 up to GetMaxCpus(). Used from one
// thread at a time (the coding module's process work). Tests pass the path of
// a file they write, or override the virtual operations.
#ifndef WEBRTC_SYSTEM_WRAPPERS_CPU_SAMPLER_H_
#define WEBRTC_SYSTEM_WRAPPERS_CPU_SAMPLER_H_

#include <string>

#include "webrtc/typedefs.h"

namespace webrtc {

class CpuSampler {
 public:
  explicit CpuSampler(const char* stat_path = "/proc/stat");
  virtual ~CpuSampler() = default;

  // Takes the first sample and counts the processors. 0, or -1 when the file
  // cannot be read or parsed.
  virtual int Init();
  // 0 when not initialised, when a sample fails or when no time passed.
  virtual float GetSystemLoad();
  // Processors found by Init (1 at least once initialised), 0 before.
  virtual int GetMaxCpus();

 private:
  bool ReadSample(uint64_t& busy, uint64_t& total, int* cpus) const;

  std::string path_;
  bool initialised_ = false;
  int cpus_ = 0;
  uint64_t last_busy_ = 0;
  uint64_t last_total_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_CPU_SAMPLER_H_
