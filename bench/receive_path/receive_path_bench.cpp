// The receive path: CPU per 1080p access unit through the stream receiver
// (RED, typing), the jitter buffer and the OpenH264 decoder, beside ffmpeg
// decoding the same Annex-B stream in a child process; and frames frozen
// longer than 200 ms per minute when the engine sends to itself through the
// impairment relay at 5 % and 10 % loss.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/receive_path/receive_path_harness.h"
#include "testing/rtp/recording_transport.h"
#include "testing/video/screen_content.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_impl.h"
#include "webrtc/modules/rtp_rtcp/rtp_stream_receiver.h"
#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/modules/video_coding/packetization_callback.h"
#include "webrtc/modules/video_coding/receiver/jitter_buffer.h"
#include "webrtc/modules/video_coding/vcm/video_coding_impl.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/cpu_sampler.h"

namespace {

using namespace webrtc;
// Encodes one screen-content sequence and costs its decoding in two ways, then runs a separate
// live loss test. EncodedStream drives the encoder, and Packetiser keeps what comes out in two
// forms: RTP datagrams through the recording transport and the raw Annex-B bytes.
// BM_ReceivePath1080p replays the datagrams into a fresh receiver and coding module, while
// BM_FfmpegDecode1080p writes the bytes to a temporary file for a child process. BM_FreezesAtLoss
// shares only the picture size with them and takes its figures from the harness result.
constexpr int kWidth = 1920, kHeight = 1080, kPictures = 60;

// Constant answers keep the load and core count of the host out of the coding module, so runs on
// different machines see the same values.
class IdleCpu : public CpuSampler {
 public:
  int Init() override { return 0; }
  float GetSystemLoad() override { return 0.0f; }
  int GetMaxCpus() override { return 1; }
};

// The encoder's pictures, packetised as the client sends them.
class Packetiser : public VCMPacketizationCallback {
 public:
  // The numbers here are half of an agreement: payload type 125, the FEC pair 96 and 97, and
  // extension id 4 are repeated where BM_ReceivePath1080p builds its receiver. Nothing negotiates
  // them, so change both places together.
  Packetiser(Clock* clock, Transport* transport) {
    RtpRtcpConfiguration config;
    config.clock = clock;
    config.outgoing_transport = transport;
    module.reset(new ModuleRtpRtcpImpl(config));
    module->SetSSRC(0x5A5A5A5A);
    module->RegisterSendPayload("OPENH264", 125);
    module->RegisterSendRtpHeaderExtension(kRtpExtensionVideoFrameProperty, 4);
    module->SetGenericFECStatus(true, 96, 97);
    FecProtectionParams fec;
    fec.fec_rate = 26;  // about a tenth
    module->SetFecParameters(&fec, &fec);
    module->SetSendingStatus(true);
  }
  // Called by the coding module with encoded data. The bytes are appended in callback order, which
  // makes annexb one continuous stream, and they are taken from the untouched input rather than
  // from the copy handed to the packetiser.
  int32_t SendData(FrameType type, uint8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                   const uint8_t* data, uint32_t size, const RTPFragmentationHeader*,
                   const RTPVideoHeader* header) override {
    annexb.insert(annexb.end(), data, data + size);
    std::vector<uint8_t> copy(data, data + size);  // the packetiser writes into it
    return module->SendOutgoingData(type, payload_type, timestamp, capture_time_ms, copy.data(), size, nullptr, header);
  }
  std::unique_ptr<ModuleRtpRtcpImpl> module;
  std::vector<uint8_t> annexb;
};

// The same encoded pictures as RTP packets and as a plain byte stream, so both decoders get equal
// work.
struct Stream {
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<uint8_t> annexb;
  int pictures = 0;
};

// The static pointer is filled on the first call and kept for the life of the process. Both
// benchmarks call this before their timing loop, so encoding is not part of their figures.
const Stream& EncodedStream() {
  static Stream* stream = [] {
    auto* s = new Stream;
    // The coding module and the packetiser share this clock. It moves only when told to, so 60
    // pictures spaced 66 ms apart are encoded without waiting in real time.
    SimulatedClock clock(1000000);
    VideoCodingModuleImpl vcm(1, &clock, std::make_unique<IdleCpu>());
    VideoCodec codec;
    VCMCodecDataBase::Codec(kVideoCodecOpenH264, &codec);
    codec.width = kWidth;
    codec.height = kHeight;
    codec.maxFramerate = 15;
    codec.startBitrate = 2500;
    codec.minBitrate = 1000;
    codec.maxBitrate = 4000;
    codec.mode = kScreensharing;
    vcm.RegisterSendCodec(&codec, 1, 1200);
    testing_rtp::RecordingTransport transport;
    Packetiser packetiser(&clock, &transport);
    vcm.RegisterTransportCallback(&packetiser);
    testing_video::ScreenContent content(kWidth, kHeight, testing_video::ScreenMotion::kMovingWindow);
    I420VideoFrame frame;
    for (int i = 0; i < kPictures; ++i) {
      content.Fill(i, &frame);
      clock.AdvanceTimeMilliseconds(66);
      // RTP video timestamps run at 90 kHz, so milliseconds are multiplied by 90: a step of 66 ms
      // is 5940 ticks, close to the configured 15 pictures a second.
      frame.set_timestamp(static_cast<uint32_t>(clock.TimeInMilliseconds() * 90));
      vcm.AddVideoFrame(frame, nullptr, nullptr);
    }
    s->datagrams = transport.rtp;
    s->annexb = packetiser.annexb;
    // The top bit of the second RTP byte is the marker, set on the last packet of a picture.
    // Counting it gives the pictures really sent, even if the encoder skipped some of the 60.
    for (const auto& p : s->datagrams) s->pictures += (p[1] & 0x80) ? 1 : 0;
    return s;
  }();
  return *stream;
}

class ToCodingModule : public RtpData {
 public:
  explicit ToCodingModule(VideoCodingModule* vcm) : vcm_(vcm) {}
  // Links the two halves of the path: the receiver delivers a parsed payload here, and it goes on
  // to the coding module as a packet with its header.
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader* header) override {
    return vcm_->IncomingPacket(VCMPacket(payload, length, *header));
  }

 private:
  VideoCodingModule* const vcm_;
};

class CountPictures : public VCMReceiveCallback {
 public:
  // The comma expression counts the picture and then returns 0, the success code.
  int32_t FrameToRender(I420VideoFrame&) override { return ++count, 0; }
  int count = 0;
};

// Depacketise + jitter buffer + decode, all on this thread.
void BM_ReceivePath1080p(benchmark::State& state) {
  const Stream& stream = EncodedStream();
  int64_t pictures = 0;
  for (auto _ : state) {
    // Each pass needs a new module and receiver, because the same sequence numbers and timestamps
    // are replayed and old state would treat them as already seen. Their construction is kept off
    // the clock.
    state.PauseTiming();
    SimulatedClock clock(1000000);
    VideoCodingModuleImpl vcm(2, &clock, std::make_unique<IdleCpu>());
    vcm.InitializeReceiver();
    VideoCodec codec;
    VCMCodecDataBase::Codec(kVideoCodecOpenH264, &codec);
    vcm.RegisterReceiveCodec(&codec, 1, true);
    CountPictures count;
    vcm.RegisterReceiveCallback(&count);
    ToCodingModule sink(&vcm);
    RtpStreamReceiver receiver(&sink, 125, 96, 97);
    receiver.SetVideoFramePropertyStatus(true, 4);
    state.ResumeTiming();
    for (const auto& d : stream.datagrams) {
      receiver.IncomingPacket(d.data(), d.size());
      // The marker shows that the last media packet of a picture is in, so this is the moment to
      // decode. The wait of 0 ms keeps Decode from blocking the thread that also feeds the
      // packets.
      if (d[1] & 0x80) vcm.Decode(0);
    }
    pictures += count.count;
  }
  state.counters["pictures"] = static_cast<double>(pictures) / state.iterations();
  // The rate divides by seconds and the inversion flips it, so scaling the count by 1/1000 yields
  // milliseconds per picture. With 300 pictures in 3 s: 0.3 / 3 = 0.1, inverted 10 ms.
  state.counters["cpu_ms_per_frame"] =
      benchmark::Counter(static_cast<double>(pictures) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceivePath1080p)->Unit(benchmark::kMillisecond)->Iterations(5);

// User plus system time of children that have ended and been waited for. std::system waits for its
// child, so the difference across one call is the CPU that command used.
double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// ffmpeg (one thread, process start included) on the same access units.
void BM_FfmpegDecode1080p(benchmark::State& state) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
    state.SkipWithError("no ffmpeg");
    return;
  }
  const Stream& stream = EncodedStream();
  // mkstemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/receive_path_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, stream.annexb.data(), stream.annexb.size()) != static_cast<ssize_t>(stream.annexb.size())) {
    state.SkipWithError("cannot write the stream");
    return;
  }
  close(fd);
  const std::string decode = std::string("ffmpeg -hide_banner -loglevel error -threads 1 -f h264 -i ") + path +
                             " -f null - >/dev/null 2>&1";
  for (auto _ : state) {
    const double before = ChildrenCpuSeconds();
    if (std::system(decode.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    // The child's CPU seconds stand in for wall time, which is why the benchmark is registered
    // with UseManualTime. The rate counter below is then computed from these seconds too.
    state.SetIterationTime(ChildrenCpuSeconds() - before);
  }
  unlink(path);
  state.counters["pictures"] = stream.pictures;
  state.counters["cpu_ms_per_frame"] = benchmark::Counter(
      static_cast<double>(stream.pictures) * state.iterations() / 1000.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FfmpegDecode1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Real time: the engine sends 1080p to itself through the relay.
void BM_FreezesAtLoss(benchmark::State& state) {
  const double loss = static_cast<double>(state.range(0));
  const int seconds = static_cast<int>(state.range(1));
  testing_receive_path::Result result;
  for (auto _ : state) {
    testing_receive_path::Options options;
    options.loss_percent = loss;
    // The count assumes 25 pictures a second, so the 20 s argument gives 500 pictures.
    options.pictures = seconds * 25;
    testing_video::ScreenContent content(kWidth, kHeight, testing_video::ScreenMotion::kMovingWindow);
    std::string error;
    result = testing_receive_path::Result();
    if (!testing_receive_path::Run(
            options, [&](int i, I420VideoFrame* f) { content.Fill(i, f); }, nullptr, &result, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  int64_t longest = 0;
  // Starting at 1 pairs each decode time with the one before it; with fewer than two times the
  // longest gap stays 0. Times 0, 40 and 290 give 250.
  for (size_t i = 1; i < result.decode_times_ms.size(); ++i) {
    longest = std::max(longest, result.decode_times_ms[i] - result.decode_times_ms[i - 1]);
  }
  state.counters["freezes_over_200ms_per_min"] = testing_receive_path::FreezesPerMinute(result.decode_times_ms, 200);
  state.counters["longest_gap_ms"] = static_cast<double>(longest);
  state.counters["units_sent"] = static_cast<double>(result.sent_units.size());
  state.counters["units_decoded"] = static_cast<double>(result.decoded_units.size());
  state.counters["relay_loss_pct"] =
      result.relay_total > 0 ? 100.0 * static_cast<double>(result.relay_lost) / static_cast<double>(result.relay_total) : 0;
}
BENCHMARK(BM_FreezesAtLoss)
    ->Args({0, 20})
    ->Args({5, 20})
    ->Args({10, 20})
    ->ArgNames({"loss_pct", "seconds"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
