// Session-thread latency and packet-parser throughput.
//
// Latency: another thread posts to (or Sends to) a running Thread, idle or
// while 100 loopback connections registered with its socket server receive a
// byte every few milliseconds; p50 / p99 of post-to-dispatch and of the Send
// round trip are reported as counters (milliseconds). The server has no
// wake-up, so the expected bound is the 20 ms wait slice plus handler time.
//
// Throughput: a 64 KiB block of 10-byte frames through PacketParser, beside a
// parser that moves the buffer after every frame (the cost the read offset
// avoids).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "kzpc/kzpcommon/packet_parser.h"
#include "kzpc/kzpcommon/physical_socket_server.h"
#include "kzpc/kzpcommon/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Stamp : MessageData {
  Clock::time_point posted;
};

class LatencyHandler : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    Stamp* s = static_cast<Stamp*>(msg->pdata);
    if (s != nullptr) {
      samples.push_back(Ms(Clock::now() - s->posted));
      delete s;
    }
    done.fetch_add(1);
  }
  std::vector<double> samples;  // written on the session thread only
  std::atomic<int> done{0};
};

// Reads whatever arrives on the sockets it is connected to.
class Drain : public os_sigslot::has_slots<> {
 public:
  void OnRead(Socket* s) {
    char buf[256];
    s->Recv(buf, sizeof(buf));
  }
};

// 100 loopback connections served by `thread`'s socket server; a feeder
// thread writes one byte to each every 5 ms.
class ActiveSockets {
 public:
  ActiveSockets(Thread* thread, int count) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listener_, count);
    socklen_t len = sizeof(addr);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    struct Setup : MessageHandler {
      void OnMessage(Message*) override {
        for (int i = 0; i < count; ++i) {
          Socket* s = ss->CreateAsyncSocket(AF_INET, SOCK_STREAM);
          s->SignalReadable.connect(drain, &Drain::OnRead);
          s->Connect(SocketAddress(IPAddress(ntohl(addr.sin_addr.s_addr)), ntohs(addr.sin_port)));
          sockets->emplace_back(s);
        }
      }
      SocketServer* ss;
      Drain* drain;
      sockaddr_in addr;
      int count;
      std::vector<std::unique_ptr<Socket>>* sockets;
    } setup;
    setup.ss = thread->socketserver();
    setup.drain = &drain_;
    setup.addr = addr;
    setup.count = count;
    setup.sockets = &sockets_;
    thread_ = thread;
    thread->Send(&setup);
    for (int i = 0; i < count; ++i) peers_.push_back(accept(listener_, nullptr, nullptr));
    feeder_ = std::thread([this] {
      while (!stop_) {
        for (int fd : peers_) {
          if (write(fd, "x", 1) < 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~ActiveSockets() {
    stop_ = true;
    feeder_.join();
    struct Teardown : MessageHandler {
      void OnMessage(Message*) override { sockets->clear(); }
      std::vector<std::unique_ptr<Socket>>* sockets;
    } teardown;
    teardown.sockets = &sockets_;
    thread_->Send(&teardown);
    for (int fd : peers_) close(fd);
    close(listener_);
  }

 private:
  Thread* thread_;
  int listener_;
  Drain drain_;
  std::vector<std::unique_ptr<Socket>> sockets_;
  std::vector<int> peers_;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
};

void RunLatency(benchmark::State& state, bool use_send) {
  const int kSockets = static_cast<int>(state.range(0));
  const int kSamples = 300;
  Thread thread;
  thread.SetName("P2PDsClientSession", nullptr);
  thread.Start();
  std::unique_ptr<ActiveSockets> active;
  if (kSockets > 0) active.reset(new ActiveSockets(&thread, kSockets));
  LatencyHandler handler;
  std::vector<double> round_trips;
  std::mt19937 rng(7);
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      // Land at random points of the 20 ms wait slice.
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
      Clock::time_point t0 = Clock::now();
      if (use_send) {
        thread.Send(&handler);
        round_trips.push_back(Ms(Clock::now() - t0));
      } else {
        Stamp* s = new Stamp();
        s->posted = t0;
        int before = handler.done.load();
        thread.Post(&handler, 0, s);
        while (handler.done.load() == before) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
  }
  active.reset();
  thread.Stop();
  const std::vector<double>& v = use_send ? round_trips : handler.samples;
  state.counters["p50_ms"] = Percentile(v, 0.50);
  state.counters["p99_ms"] = Percentile(v, 0.99);
  state.counters["max_ms"] = Percentile(v, 1.0);
  state.counters["samples"] = static_cast<double>(v.size());
}

void BM_PostToDispatch(benchmark::State& state) { RunLatency(state, false); }
void BM_SendRoundTrip(benchmark::State& state) { RunLatency(state, true); }
BENCHMARK(BM_PostToDispatch)->Arg(0)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SendRoundTrip)->Arg(0)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<char> TenByteFrames(size_t bytes) {
  std::vector<char> block(bytes - bytes % 10);
  for (size_t at = 0; at < block.size(); at += 10) {
    const char head[10] = {0x0D, 0x15, 0x09, 0, 0, 0x15, 0, 0, 0, 0};
    memcpy(&block[at], head, 10);
  }
  return block;
}

class CountingSink : public PacketParserSink {
 public:
  void on_recv_packet(char*, size_t) override { ++frames; }
  void on_pars_error(int) override {}
  size_t frames = 0;
};

void BM_PacketParser64KiB(benchmark::State& state) {
  std::vector<char> block = TenByteFrames(65536);
  CountingSink sink;
  auto parser = std::make_unique<PacketParser>(&sink);
  for (auto _ : state) parser->PushData(block.data(), block.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
  state.counters["frames"] = static_cast<double>(sink.frames / state.iterations());
}
BENCHMARK(BM_PacketParser64KiB);

// The same framing with the buffer moved down after every frame.
void BM_MoveAfterEveryFrame64KiB(benchmark::State& state) {
  std::vector<char> block = TenByteFrames(65536);
  std::vector<char> buf(65523);
  CountingSink sink;
  for (auto _ : state) {
    size_t count = std::min(block.size(), buf.size());
    memcpy(buf.data(), block.data(), count);
    size_t waiting = block.size() - count;
    while (count >= 10) {
      uint32_t len;
      memcpy(&len, &buf[6], 4);
      if (count < len + 10) break;
      sink.on_recv_packet(buf.data(), len + 10);
      memmove(buf.data(), buf.data() + len + 10, count - len - 10);
      count -= len + 10;
      if (waiting > 0) {
        size_t n = std::min(waiting, buf.size() - count);
        memcpy(buf.data() + count, block.data() + block.size() - waiting, n);
        count += n;
        waiting -= n;
      }
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_MoveAfterEveryFrame64KiB);

}  // namespace

BENCHMARK_MAIN();
