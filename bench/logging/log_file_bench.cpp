// Log lines that reach the file: the full front end (printf form, repeat
// limit, line layout, the rotating writer) against a bare write(2) of a line
// of the same size and against spdlog's file sink flushed every line; p50/p99
// of one call with 1 and 8 threads; and the longest call made by 8 logging
// threads while rotations at 5,242,880 bytes run.
//
// Every run counts the lines its file gained and fails on a shortfall, so a
// line that was summarised, lost or still buffered cannot count as written.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock/monotonic_clock.h"
#include "common/logging/log_file_writer.h"
#include "common/logging/message_logger.h"
#include "common/text/string_conversion.h"
#include "testing/temp_dir/temp_dir.h"

namespace {

// One folder for the whole run, removed at exit.
std::string TempDir() {
  static const testing_temp::TempDir dir("vkx_log_bench_");
  return dir.path();
}

// A line as the front end writes it in BM_FrontEndToFile (the same size),
// for the peers.
const char kLine[] =
    "2026-12-14 15:20:01:123 INFO[kzpc_session 4242:0x7f12a4c00640] send kzp_msg type: heartbeat(7), "
    "=>seq: 1234 [log_file_bench.cpp:100123:{anonymous}::BM_FrontEndToFile(benchmark::State&)::<lambda]\n";

// Set by a run whose lines did not all reach their file: the exit status.
std::atomic<bool> shortfall{false};

void FailShort(benchmark::State& state, const std::string& error) {
  state.SkipWithError(error.c_str());
  shortfall = true;
}

// Line feeds in a file from `offset` on; moves `offset` to its end.
int64_t LinesSince(const std::string& path, off_t* offset) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  int64_t lines = 0;
  char buf[1 << 16];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof(buf), *offset)) > 0) {
    lines += std::count(buf, buf + n, '\n');
    *offset += n;
  }
  close(fd);
  return lines;
}

// One run of a benchmark over all its threads: their per-call latencies and
// call counts, gathered before thread 0 checks the file and reports.
class Run {
 public:
  explicit Run(std::string path) : path_(std::move(path)) {}

  template <typename F>
  void Timed(benchmark::State& state, F&& call) {
    std::vector<double> local;
    local.reserve(1 << 16);
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      call();
      local.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations());
    std::unique_lock<std::mutex> lock(mutex_);
    ns_.insert(ns_.end(), local.begin(), local.end());
    ++finished_;
    done_.notify_all();
    if (state.thread_index() != 0) return;
    done_.wait(lock, [&] { return finished_ == state.threads(); });
    const int64_t calls = static_cast<int64_t>(ns_.size());
    const int64_t lines = LinesSince(path_, &offset_);
    std::sort(ns_.begin(), ns_.end());
    if (!ns_.empty()) {
      state.counters["p50_ns"] = ns_[ns_.size() / 2];
      state.counters["p99_ns"] = ns_[ns_.size() * 99 / 100];
    }
    ns_.clear();
    finished_ = 0;
    if (lines != calls) {
      FailShort(state, std::to_string(lines) + " lines reached " + path_ + " for " + std::to_string(calls) + " calls");
    }
  }

 private:
  const std::string path_;
  off_t offset_ = 0;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<double> ns_;
  int finished_ = 0;
};

// Distinct call sites taken in turn, as many as a busy process has. At 50
// lines a second from each, the repeat limit would hold lines back past
// 819,200 a second in all, a rate one fast thread reaches; so the limit's
// clock runs eight times as fast as the monotonic one (one read of that
// clock, as in the product). Each site then logs well below the limit up to
// 6.5 million lines a second and more than once per second of that clock
// above 131,072, so its lines are counted in a window it already has.
constexpr int kSites = 1 << 14;
constexpr int kFirstSite = 100000;
int64_t LimitClockMs() { return VKX::vk_monotonic_ms() * 8; }

void BM_FrontEndToFile(benchmark::State& state) {
  static const std::string path = TempDir() + "/front.log";
  static bool opened = [] {
    VKX::privt::setLogClockForTesting(&LimitClockMs);
    VKX::MessageLogger::setLog2file(path.c_str(), -1, false);
    return true;
  }();
  (void)opened;
  static Run run(path);
  int64_t i = state.thread_index();
  const int64_t step = state.threads();
  run.Timed(state, [&] {
    const int site = kFirstSite + static_cast<int>(i % kSites);
    VKX::MessageLogger(__FILE__, site, __PRETTY_FUNCTION__, "kzpc_session")
        .info("send kzp_msg type: %s(%d), =>seq: %d", "heartbeat", 7, static_cast<int>(i));
    i += step;
  });
}
BENCHMARK(BM_FrontEndToFile)->Threads(1)->Threads(8)->UseRealTime();

void BM_BareWrite(benchmark::State& state) {
  static const std::string path = TempDir() + "/bare.log";
  static int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  static Run run(path);
  run.Timed(state, [&] { benchmark::DoNotOptimize(write(fd, kLine, sizeof(kLine) - 1)); });
}
BENCHMARK(BM_BareWrite)->Threads(1)->Threads(8)->UseRealTime();

void BM_SpdlogFileSink(benchmark::State& state) {
  static const std::string path = TempDir() + "/spdlog.log";
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto l = spdlog::basic_logger_mt("bench", path);
    l->set_pattern("%Y-%m-%d %H:%M:%S:%e %L[kzpc_session %P:0x%t] %v [%s:%#:%!]");
    l->flush_on(spdlog::level::info);  // every line reaches the file, as ours does
    return l;
  }();
  static Run run(path);
  const int seq = 1234;
  run.Timed(state, [&] { logger->info("send kzp_msg type: {}({}), =>seq: {}", "heartbeat", 7, seq); });
}
BENCHMARK(BM_SpdlogFileSink)->Threads(1)->Threads(8)->UseRealTime();

// 8 threads log 200-byte lines through one writer with the product's limit
// while full backups 1 to 5 are present: about 16 MB, so the log rotates
// three or four times during the run. max_call_ms is the longest call of
// all, the rotating ones included; max_other_call_ms the longest once the one
// call per rotation that rotated is set aside. BM_CallsWithoutRotation makes
// the same calls as bare write(2)s: its longest call is what the machine
// alone costs a call (a thread preempted in the middle of it).
constexpr int kRotationLinesPerThread = 10000;
constexpr long long kLimit = 5242880;

// The calls of one run over all its threads: thread 0 reports once every
// thread has added its own.
struct Calls {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<double> ns;
  int finished = 0;

  // The calls sorted longest first, for thread 0 only; false elsewhere.
  bool gather(benchmark::State& state, const std::vector<double>& local) {
    std::unique_lock<std::mutex> lock(mutex);
    ns.insert(ns.end(), local.begin(), local.end());
    ++finished;
    done.notify_all();
    if (state.thread_index() != 0) return false;
    done.wait(lock, [&] { return finished == state.threads(); });
    std::sort(ns.begin(), ns.end(), std::greater<double>());
    return true;
  }
};

// Lines of the calls, each of 200 bytes and its own text.
template <typename Write>
std::vector<double> TimedLines(benchmark::State& state, Write&& write) {
  const std::string prefix = "rot " + std::to_string(state.thread_index()) + " ";
  const std::string pad(180, '.');
  std::vector<double> local;
  local.reserve(kRotationLinesPerThread);
  int64_t i = 0;
  for (auto _ : state) {
    const std::string line = prefix + std::to_string(i++) + " " + pad + "\n";
    const auto t0 = std::chrono::steady_clock::now();
    write(line);
    local.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  return local;
}

// Lines of the calls ("rot " lines) in one file.
int64_t RunLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  int64_t ours = 0;
  while (std::getline(in, text)) ours += text.compare(0, 4, "rot ") == 0 ? 1 : 0;
  return ours;
}

std::string RotationFile(int n) {
  return TempDir() + "/rot" + (n == 0 ? std::string() : std::to_string(n)) + ".log";
}

void BM_CallsDuringRotation(benchmark::State& state) {
  static std::once_flag prepared;
  static std::unique_ptr<VKX::TraceApender> writer;
  static Calls calls;
  std::call_once(prepared, [] {
    // Each earlier file holds 5 MiB of lines that are not the run's.
    const std::string filler = std::string(99, 'r') + "\n";
    std::string block;
    while (block.size() + filler.size() <= static_cast<size_t>(kLimit)) block += filler;
    for (int n = 0; n <= 5; ++n) std::ofstream(RotationFile(n), std::ios::binary | std::ios::trunc) << block;
    // On the device before the run, so that the writing back of these
    // 30 MiB does not fall into the calls measured.
    sync();
    writer.reset(new VKX::TraceApender);
    writer->open(RotationFile(0).c_str(), kLimit, false);
  });
  const std::vector<double> local =
      TimedLines(state, [](const std::string& line) { writer->printUtf8(line.data(), line.size()); });
  if (!calls.gather(state, local)) return;
  writer.reset();
  // The run's lines are in the log and the backups it rotated into (five
  // backups hold more than the run wrote, so none was dropped).
  int64_t lines = 0;
  int rotations = 0;
  for (int n = 0; n <= 5; ++n) {
    const int64_t ours = RunLines(RotationFile(n));
    lines += ours;
    if (n > 0 && ours > 0) ++rotations;
  }
  const std::vector<double>& ns = calls.ns;
  state.counters["rotations"] = rotations;
  state.counters["max_call_ms"] = ns.front() / 1e6;
  state.counters["max_other_call_ms"] = ns[std::min(static_cast<size_t>(rotations), ns.size() - 1)] / 1e6;
  state.counters["p99_us"] = ns[ns.size() / 100] / 1e3;
  const int64_t made = static_cast<int64_t>(ns.size());
  if (lines != made || rotations == 0) {
    FailShort(state, std::to_string(lines) + " lines reached the log and its backups for " + std::to_string(made) +
                         " calls, " + std::to_string(rotations) + " rotations");
  }
}
BENCHMARK(BM_CallsDuringRotation)->Threads(8)->Iterations(kRotationLinesPerThread)->UseRealTime();

void BM_CallsWithoutRotation(benchmark::State& state) {
  static const std::string path = TempDir() + "/norot.log";
  static int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  static Calls calls;
  const std::vector<double> local = TimedLines(
      state, [](const std::string& line) { benchmark::DoNotOptimize(write(fd, line.data(), line.size())); });
  if (!calls.gather(state, local)) return;
  const std::vector<double>& ns = calls.ns;
  state.counters["max_call_ms"] = ns.front() / 1e6;
  state.counters["p99_us"] = ns[ns.size() / 100] / 1e3;
  const int64_t lines = RunLines(path);
  if (lines != static_cast<int64_t>(ns.size())) {
    FailShort(state, std::to_string(lines) + " lines reached " + path + " for " + std::to_string(ns.size()) + " calls");
  }
}
BENCHMARK(BM_CallsWithoutRotation)->Threads(8)->Iterations(kRotationLinesPerThread)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The logs grow by hundreds of megabytes; they go with the folder.
  const int removed = system(("rm -rf '" + TempDir() + "'").c_str());
  return removed == 0 && !shortfall ? 0 : 1;
}
