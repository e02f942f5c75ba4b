// Log lines into a file: the full front end (printf form, line layout, the
// rotating writer) against a bare write(2) of the same bytes and against
// spdlog's synchronous file sink; p50/p99 of one call; the stall of one
// rotation at 5,242,880 bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// A line as the front end writes it, for the peers.
const char kLine[] =
    "2026-12-14 15:20:01:123 INFO[kzpc_session 4242:0x7f12a4c00640] send kzp_msg type: heartbeat(7), "
    "=>seq: 1234 [p2p_ds_client_session.cpp:512:P2PDsClientSession::sendHeartbeat]\n";

// Per-call latencies of one benchmark run, merged over its threads.
struct Latencies {
  std::mutex mu;
  std::vector<double> ns;
  void add(const std::vector<double>& v) {
    std::lock_guard<std::mutex> lock(mu);
    ns.insert(ns.end(), v.begin(), v.end());
  }
  void report(benchmark::State& state) {
    std::lock_guard<std::mutex> lock(mu);
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
    ns.clear();
  }
};

template <typename F>
void Timed(benchmark::State& state, Latencies* lat, F&& call) {
  std::vector<double> local;
  local.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    local.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  }
  lat->add(local);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) lat->report(state);
}

void BM_FrontEndToFile(benchmark::State& state) {
  static bool opened = [] {
    setenv("BEAMORA_SHARED_DIR", TempDir().c_str(), 1);
    VKX::MessageLogger::setLog2file("//Users//Shared//bench_front.log", -1, false);
    return true;
  }();
  (void)opened;
  static Latencies lat;
  const int seq = 1234;
  Timed(state, &lat, [&] {
    VKX::MessageLogger(__FILE__, __LINE__, __PRETTY_FUNCTION__, "kzpc_session")
        .info("send kzp_msg type: %s(%d), =>seq: %d", "heartbeat", 7, seq);
  });
}
BENCHMARK(BM_FrontEndToFile)->Threads(1)->Threads(8)->UseRealTime();

void BM_BareWrite(benchmark::State& state) {
  static int fd = open((TempDir() + "/bare.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  static Latencies lat;
  Timed(state, &lat, [&] { benchmark::DoNotOptimize(write(fd, kLine, sizeof(kLine) - 1)); });
}
BENCHMARK(BM_BareWrite)->Threads(1)->Threads(8)->UseRealTime();

void BM_SpdlogFileSink(benchmark::State& state) {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto l = spdlog::basic_logger_mt("bench", TempDir() + "/spdlog.log");
    l->set_pattern("%Y-%m-%d %H:%M:%S:%e %L[kzpc_session %P:0x%t] %v [%s:%#:%!]");
    l->flush_on(spdlog::level::info);  // every line reaches the file, as ours does
    return l;
  }();
  static Latencies lat;
  const int seq = 1234;
  Timed(state, &lat, [&] { logger->info("send kzp_msg type: {}({}), =>seq: {}", "heartbeat", 7, seq); });
}
BENCHMARK(BM_SpdlogFileSink)->Threads(1)->Threads(8)->UseRealTime();

// One line that pushes a full 5,242,880-byte log over its limit (five
// backups present): the copy cascade and the restart of the file.
void BM_RotationStall(benchmark::State& state) {
  const std::string base = TempDir() + "/rot";
  const std::string block(5242880, 'r');
  auto fill = [&block](const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(write(fd, block.data(), block.size()));
    close(fd);
  };
  for (int n = 1; n <= 5; ++n) fill(base + std::to_string(n) + ".log");
  const VKX::String head = VKX::String::fromLatin1_helper("x");
  const VKX::String rest = VKX::String::fromLatin1_helper("\n");
  for (auto _ : state) {
    state.PauseTiming();
    fill(base + ".log");
    std::unique_ptr<VKX::TraceApender> writer(new VKX::TraceApender);
    if (!writer->open((base + ".log").c_str(), 5242880, false)) {
      state.SkipWithError("open failed");
      return;
    }
    state.ResumeTiming();
    writer->print(head, rest);
    state.PauseTiming();
    writer.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RotationStall)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
