// The engine's channel from the external capture entry to the last RTP packet
// of the frame (the marker), at 1080p sent as 1080p and 1080p sent as 720p,
// against the OpenH264 encoder alone on the same pictures at the size it
// encodes. Counters: p50/p99 latency in ms (channel), process CPU time per
// frame in ms (both), skipped = pictures the encoder's rate control dropped.
// Frames are pushed one at a time, 60 ms apart, so the capture rate drop
// (18 or 20 fps) lets every one through. idle_cpu_ms_per_s is the channel's
// process CPU over one second without pictures (its threads' own wake-ups).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/video/screen_content.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/modules/video_coding/codecs/openh264/openh264_encoder.h"
#include "webrtc/video_engine/include/vie_base.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/include/vie_network.h"
#include "webrtc/video_engine/include/vie_rtp_rtcp.h"

namespace webrtc {
namespace {

using Steady = std::chrono::steady_clock;
constexpr int kFrames = 90;
// Pictures drawn up front and replayed in turn: push 24 shows picture 0 again. At 1080p one takes
// 3,110,400 bytes, so the set holds about 75 MB.
constexpr int kCycle = 24;

// The process clock adds up the CPU time of every thread, so work done on the engine's or the
// encoder's own threads is charged to the caller's interval too.
double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes its own copy, so sorting leaves the caller's order alone. The rank is rounded to the
// nearest index: with 90 values, p = 0.5 gives index 45 and p = 0.99 gives 88, the second largest.
// An empty set yields 0, which then means that no frame was timed.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

std::vector<std::vector<uint8_t>> Pictures(int w, int h) {
  testing_video::ScreenContent content(w, h, testing_video::ScreenMotion::kMovingWindow);
  std::vector<std::vector<uint8_t>> out;
  I420VideoFrame frame;
  for (int i = 0; i < kCycle; ++i) {
    content.Fill(i, &frame);
    // Packed I420: a full Y plane, then U and V at a quarter of its size each, without row
    // padding. BM_EncoderAlone computes its plane offsets from this layout.
    out.emplace_back(static_cast<size_t>(w * h * 3 / 2));
    ExtractBuffer(frame, out.back().size(), out.back().data());
  }
  return out;
}

// Both benchmarks take their settings from here, so their counters compare like with like. Only a
// height of 1080 selects the first set of rates; any other height gets the 720p values.
VideoCodec Codec(int w, int h) {
  VideoCodec c;
  ClearVideoCodec(&c);
  c.codecType = kVideoCodecOpenH264;
  std::strcpy(c.plName, "OPENH264");
  c.plType = 125;
  c.width = static_cast<unsigned short>(w);
  c.height = static_cast<unsigned short>(h);
  const bool hd = h == 1080;
  c.startBitrate = hd ? 1600 : 1200;
  c.maxBitrate = 4000;
  c.minBitrate = hd ? 1000 : 800;
  c.maxFramerate = hd ? 18 : 20;
  c.qpMax = hd ? 48 : 36;
  c.codecSpecific.OpenH264.numberOfTemporalLayers = 1;
  c.codecSpecific.OpenH264.keyFrameInterval = 2;
  c.numberOfSimulcastStreams = 1;
  c.mode = kScreensharing;
  c.implType = kVideoCodecImplDesktop;
  return c;
}

// Signals every packet that carries the marker bit.
class MarkerTransport : public Transport {
 public:
  int SendPacket(int, const void* data, int len) override {
    // The fixed RTP header is 12 bytes, and the marker is the top bit of its second byte. The
    // length is tested first so that a shorter packet is not read.
    if (len >= 12 && (static_cast<const uint8_t*>(data)[1] & 0x80)) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++markers_;
      cv_.notify_all();
    }
    // Reports the whole packet as sent, although nothing leaves the process.
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
  // Waits until `count` markers were seen; false after the timeout.
  bool Wait(int count, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is tested under the lock before sleeping, so a marker that came before this call
    // ends the wait at once.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return markers_ >= count; });
  }
  int markers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return markers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Runs on over the transport's whole life; callers wait for a value relative to an earlier
  // reading.
  int markers_ = 0;
};

// Argument 0 sends 1080p, 1 sends 720p; the pictures pushed are 1920x1080 in both cases. One
// iteration is a full session: setup, an idle second, then 95 pushes at least 60 ms apart. The
// results are therefore the counters, not the time per iteration.
void BM_Channel(benchmark::State& state) {
  const int out_w = state.range(0) ? 1280 : 1920;
  const int out_h = state.range(0) ? 720 : 1080;
  auto pictures = Pictures(1920, 1080);
  for (auto _ : state) {
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    base->Init();
    ViERTP_RTCP* rtp = ViERTP_RTCP::GetInterface(engine);
    ViECapture* capture = ViECapture::GetInterface(engine);
    ViECodec* codec = ViECodec::GetInterface(engine);
    ViENetwork* network = ViENetwork::GetInterface(engine);
    int channel = -1;
    base->CreateChannel(channel);
    rtp->SetLocalSSRC(channel, 0x5A5A5A5A);
    rtp->SetHybridNACKFECStatus(channel, true, 96, 97);
    rtp->SetSendVideoFramePropertyStatus(channel, true, 4);
    int capture_id = -1;
    ViEExternalCapture* external = nullptr;
    capture->AllocateExternalCaptureDevice(capture_id, external);
    capture->ConnectCaptureDevice(capture_id, channel);
    codec->SetAllowAdjustVideoExperience(channel, true, false);
    codec->EnableCrop(channel, 0);
    codec->SetSendCodec(channel, Codec(out_w, out_h));
    // Declared inside the iteration, so it starts from zero markers and is destroyed only after
    // the engine that sends through it has been deleted.
    MarkerTransport transport;
    network->RegisterSendTransport(channel, transport);
    base->StartSend(channel);

    const double idle0 = CpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    state.counters["idle_cpu_ms_per_s"] = CpuMs() - idle0;
    std::vector<double> latency;
    int skipped = 0;
    double cpu = 0;
    for (int i = 0; i < kFrames + 5; ++i) {
      std::vector<uint8_t>& picture = pictures[i % kCycle];
      // Must be read before the push: a marker arriving before Wait starts would otherwise be
      // taken for an old one.
      const int before = transport.markers();
      const auto t0 = Steady::now();
      const double c0 = CpuMs();
      external->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), 1920, 1080, kVideoI420, 0);
      // A dropped picture uses up the full 300 ms. It counts as skipped and its time stays out of
      // the percentiles.
      const bool sent = transport.Wait(before + 1, 300);
      const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
      // Pushes 5 to 94 are measured, exactly the kFrames that the CPU sum is divided by, skipped
      // ones included.
      if (i >= 5) {  // warm-up: the first key frames and the rate learning
        cpu += CpuMs() - c0;
        if (sent) latency.push_back(ms); else ++skipped;
      }
      // Counted from the push, not from the marker, so encoding time does not stretch the spacing.
      // 60 ms exceeds the frame period at both rates, 55.6 ms at 18 fps and 50 ms at 20.
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(60));
    }
    state.counters["p50_ms"] = Percentile(latency, 0.5);
    state.counters["p99_ms"] = Percentile(latency, 0.99);
    state.counters["cpu_ms_per_frame"] = cpu / kFrames;
    state.counters["skipped"] = skipped;

    // Undoes the setup from the outside in: sending stops, the capture device is detached, then
    // channel and device go. The interfaces are released before the engine they belong to is
    // deleted.
    base->StopSend(channel);
    capture->DisconnectCaptureDevice(channel);
    base->DeleteChannel(channel);
    capture->ReleaseCaptureDevice(capture_id);
    codec->Release();
    capture->Release();
    rtp->Release();
    network->Release();
    base->Release();
    VideoEngine::Delete(engine);
  }
}
BENCHMARK(BM_Channel)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

class CountingCallback : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage&, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    ++frames;
    return 0;
  }
  int frames = 0;
};

// Draws its pictures directly at the encoded size, so no scaling cost enters the figures. Frames
// are built before the loop, and only the Encode calls are summed.
void BM_EncoderAlone(benchmark::State& state) {
  const int w = state.range(0) ? 1280 : 1920;
  const int h = state.range(0) ? 720 : 1080;
  const auto pictures = Pictures(w, h);
  std::vector<std::unique_ptr<I420VideoFrame>> frames;
  for (const auto& p : pictures) {
    frames.emplace_back(new I420VideoFrame());
    // U starts after w * h bytes and V a quarter plane later: at 1080p, offsets 2,073,600 and
    // 2,592,000.
    frames.back()->CreateFrame(w * h, p.data(), w * h / 4, p.data() + w * h, w * h / 4, p.data() + w * h * 5 / 4, w,
                               h, w, w / 2, w / 2);
  }
  for (auto _ : state) {
    std::unique_ptr<Openh264Encoder> encoder(Openh264Encoder::Create());
    CountingCallback callback;
    encoder->RegisterEncodeCompleteCallback(&callback);
    const VideoCodec c = Codec(w, h);
    // hardware_concurrency() may return 0 when the count is unknown; the encoder is then given one
    // core.
    encoder->InitEncode(&c, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())), 1400);
    double cpu = 0;
    for (int i = 0; i < kFrames + 5; ++i) {
      I420VideoFrame& f = *frames[i % kCycle];
      f.set_timestamp(static_cast<uint32_t>(i * 5000));
      f.set_render_time_ms(i * 60);
      const double c0 = CpuMs();
      encoder->Encode(f, nullptr, nullptr);
      if (i >= 5) cpu += CpuMs() - c0;
    }
    state.counters["cpu_ms_per_frame"] = cpu / kFrames;
    // Pictures without a callback, over all 95 including the warm-up; the channel's counter covers
    // only the 90 measured ones.
    state.counters["skipped"] = kFrames + 5 - callback.frames;
    encoder->Release();
  }
}
BENCHMARK(BM_EncoderAlone)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace webrtc

BENCHMARK_MAIN();
