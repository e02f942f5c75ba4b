/*
 * Puts a doctored copy of /proc/stat over the real one and keeps its totals moving. The
 * constructor sets the share before Bind, which reads the machine's file, writes the copy, mounts
 * it, checks that it is seen and starts the writer thread last. From then on the tick counters
 * belong to that thread, and the atomic share and stop flag are what other threads change.
 */
#include "testing/cpu_load/fixed_cpu_load.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace testing_cpu {
namespace {

constexpr char kProcStat[] = "/proc/stat";
constexpr int kTickMs = 20;

}  // namespace

FixedCpuLoad::FixedCpuLoad(double busy_share) {
  SetBusyShare(busy_share);
  Bind();
  if (!ok_) fprintf(stderr, "FixedCpuLoad: no private /proc/stat here (needs root); the machine's load is read\n");
}

void FixedCpuLoad::Bind() {
  if (!dir_.ok()) return;
  {
    std::ifstream machine(kProcStat);
    std::string first;
    if (!std::getline(machine, first) || first.rfind("cpu ", 0) != 0) return;
    std::ostringstream rest;
    rest << machine.rdbuf();
    rest_ = rest.str();
  }
  fd_ = open(dir_.Join("stat").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // Filled before the mount, so no reader in the namespace can find an empty file there.
  if (fd_ < 0 || !Write()) return;
  // Private mounts first: nothing done here may reach the machine's own namespace.
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  if (mount(dir_.Join("stat").c_str(), kProcStat, nullptr, MS_BIND, nullptr) != 0) return;
  mounted_ = true;
  std::ifstream seen(kProcStat);
  std::string first;
  std::getline(seen, first);
  char expected[64];
  // The zero-padded starting count is the mark that the bind took effect: 1000000 reads as
  // 00000000000001000000.
  snprintf(expected, sizeof(expected), "cpu  %020" PRIu64 " ", busy_ticks_);
  ok_ = first.rfind(expected, 0) == 0;
  if (!ok_) return;
  writer_ = std::thread([this] {
    while (!stop_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
      const int busy = busy_percent_.load();
      if (busy == 0) continue;  // an idle machine: nothing moves
      busy_ticks_ += static_cast<uint64_t>(busy);
      idle_ticks_ += static_cast<uint64_t>(100 - busy);
      Write();
    }
  });
}

FixedCpuLoad::~FixedCpuLoad() {
  stop_ = true;
  // The writer must have ended before fd_ is closed, as Write uses it.
  if (writer_.joinable()) writer_.join();
  if (mounted_) umount2(kProcStat, MNT_DETACH);
  if (fd_ >= 0) close(fd_);
}

void FixedCpuLoad::SetBusyShare(double busy_share) {
  const double clamped = busy_share < 0 ? 0 : busy_share > 1 ? 1 : busy_share;
  // Rounded to a whole percent: 0.256 gives 26, so each tick adds 26 busy and 74 idle.
  busy_percent_ = static_cast<int>(clamped * 100 + 0.5);
}

// The first line keeps its length, so each write replaces it in place; the
// rest is written once.
bool FixedCpuLoad::Write() {
  char first[128];
  const int n = snprintf(first, sizeof(first), "cpu  %020" PRIu64 " 0 0 %020" PRIu64 " 0 0 0 0 0 0\n", busy_ticks_,
                         idle_ticks_);
  if (pwrite(fd_, first, static_cast<size_t>(n), 0) != n) return false;
  if (rest_.empty()) return true;
  const bool written = pwrite(fd_, rest_.data(), rest_.size(), n) == static_cast<ssize_t>(rest_.size());
  rest_.clear();
  return written;
}

}  // namespace testing_cpu
