// Per-frame cost of the road from the external-capture entry to the end of
// pre-processing (capture module conversion, copy into the capturer's pool,
// delivery on "ViECaptureThread", resampling to the send size), against the
// bare libyuv calls it rests on, plus heap allocations per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "testing/alloc_counter/alloc_counter.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/video_engine/vie_capturer.h"

namespace webrtc {
namespace {

constexpr int kSrcWidth = 1920;
constexpr int kSrcHeight = 1080;

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> picture(kSrcWidth * kSrcHeight * 3 / 2);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
  return picture;
}

// Times `one_frame` once per iteration and, where the allocation counter is
// linked in, reports heap allocations per frame.
template <typename OneFrame>
void TimeFrames(benchmark::State& state, OneFrame& one_frame) {
  const bool counting = testing_alloc::Available();
  if (counting) testing_alloc::Start();
  int64_t frames = 0;
  for (auto _ : state) {
    one_frame();
    ++frames;
  }
  if (counting) {
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(testing_alloc::Stop()) / static_cast<double>(frames));
  }
}

// The encoder hub's part up to the encoder: pre-process each frame.
class PreprocessingConsumer : public ViEFrameCallback {
 public:
  PreprocessingConsumer(int width, int height) : vpm_(VideoProcessingModule::Create(1)) {
    vpm_->EnableCrop(0);
    vpm_->SetTargetResolution(width, height, 30);
  }
  ~PreprocessingConsumer() override { VideoProcessingModule::Destroy(vpm_); }
  void DeliverFrame(int, IRawVideoFrame* frame, int, const uint32_t*) override {
    IRawVideoFrame* out = nullptr;
    vpm_->PreprocessFrame(*frame, &out);
    benchmark::DoNotOptimize(out);
    delivered.fetch_add(1, std::memory_order_release);
  }
  void DelayChanged(int, int) override {}
  int GetCurrentEncodingFrameRate() override { return 0; }
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int) override {}
  bool OnNegotiateColorFormatWithEncoder(int, RawVideoType, RawVideoType& preferred, bool& answered) override {
    preferred = kVideoI420;
    answered = true;
    return true;
  }
  std::atomic<int> delivered{0};

 private:
  VideoProcessingModule* vpm_;
};

// One frame at a time through the real capturer: push, then wait until the
// capture thread has pre-processed it.
void BM_FramePath(benchmark::State& state) {
  const int dst_width = static_cast<int>(state.range(0));
  const int dst_height = static_cast<int>(state.range(1));
  SimulatedClock clock(1000000);
  ProcessThread process_thread;
  std::shared_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(1, 0, process_thread, &clock));
  PreprocessingConsumer consumer(dst_width, dst_height);
  capturer->RegisterFrameCallback(0, &consumer);
  std::vector<uint8_t> picture = Picture();
  int expected = 0;
  auto one_frame = [&] {
    clock.AdvanceTimeMilliseconds(20);
    capturer->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), kSrcWidth, kSrcHeight,
                            kVideoI420);
    ++expected;
    while (consumer.delivered.load(std::memory_order_acquire) < expected) std::this_thread::yield();
  };
  for (int i = 0; i < 10; ++i) one_frame();  // warm-up: pool and intermediate frames
  TimeFrames(state, one_frame);
  capturer->DeregisterFrameCallback(&consumer);
}

// The same code on one thread, without the hand-over to "ViECaptureThread":
// capture module, copy into a pooled frame (as the capturer does), then
// pre-processing.
class PoolingCallback : public VideoCaptureDataCallback {
 public:
  explicit PoolingCallback(PreprocessingConsumer* consumer) : consumer_(consumer) {}
  void OnIncomingCapturedFrame(int32_t, IRawVideoFrame& frame) override {
    pooled_.CopyFrame(frame);
    consumer_->DeliverFrame(0, &pooled_, 0, nullptr);
  }
  void OnIncomingCapturedEncodedFrame(int32_t, VideoFrame&, VideoCodecType) override {}
  void OnCaptureDelayChanged(int32_t, int32_t) override {}
  bool OnNegotiateColorFormatWithEncoder(int32_t id, RawVideoType offered, RawVideoType& preferred,
                                         bool& answered) override {
    return consumer_->OnNegotiateColorFormatWithEncoder(id, offered, preferred, answered);
  }
  int GetCurrentEncodingFrameRate() override { return 0; }

 private:
  PreprocessingConsumer* consumer_;
  I420VideoFrame pooled_;
};

void BM_FramePathOneThread(benchmark::State& state) {
  const int dst_width = static_cast<int>(state.range(0));
  const int dst_height = static_cast<int>(state.range(1));
  SimulatedClock clock(1000000);
  PreprocessingConsumer consumer(dst_width, dst_height);
  PoolingCallback callback(&consumer);
  VideoCaptureExternal* external = nullptr;
  videocapturemodule::VideoCaptureImpl* module = videocapturemodule::VideoCaptureImpl::Create(1, external, &clock);
  module->RegisterCaptureDataCallback(callback);
  std::vector<uint8_t> picture = Picture();
  VideoCaptureCapability capability;
  capability.width = kSrcWidth;
  capability.height = kSrcHeight;
  capability.rawType = kVideoI420;
  auto one_frame = [&] {
    clock.AdvanceTimeMilliseconds(20);
    external->IncomingFrame(picture.data(), static_cast<int32_t>(picture.size()), kSrcWidth, kSrcHeight,
                            capability);
  };
  for (int i = 0; i < 10; ++i) one_frame();
  TimeFrames(state, one_frame);
  module->Release();
}

// The same work as bare libyuv calls on one thread: conversion copy, pool
// copy, and the scale when the size changes.
void BM_BareLibyuv(benchmark::State& state) {
  const int dst_width = static_cast<int>(state.range(0));
  const int dst_height = static_cast<int>(state.range(1));
  std::vector<uint8_t> picture = Picture();
  I420VideoFrame converted, pooled, scaled;
  const int half = kSrcWidth / 2;
  converted.CreateEmptyFrame(kSrcWidth, kSrcHeight, kSrcWidth, half, half);
  pooled.CreateEmptyFrame(kSrcWidth, kSrcHeight, kSrcWidth, half, half);
  scaled.CreateEmptyFrame(dst_width, dst_height, dst_width, (dst_width + 1) / 2, (dst_width + 1) / 2);
  const uint8_t* src_y = picture.data();
  const uint8_t* src_u = src_y + kSrcWidth * kSrcHeight;
  const uint8_t* src_v = src_u + half * kSrcHeight / 2;
  auto one_frame = [&] {
    libyuv::I420Copy(src_y, kSrcWidth, src_u, half, src_v, half, converted.buffer(kYPlane), kSrcWidth,
                     converted.buffer(kUPlane), half, converted.buffer(kVPlane), half, kSrcWidth, kSrcHeight);
    libyuv::I420Copy(converted.buffer(kYPlane), kSrcWidth, converted.buffer(kUPlane), half,
                     converted.buffer(kVPlane), half, pooled.buffer(kYPlane), kSrcWidth, pooled.buffer(kUPlane),
                     half, pooled.buffer(kVPlane), half, kSrcWidth, kSrcHeight);
    if (dst_width != kSrcWidth || dst_height != kSrcHeight) {
      libyuv::I420Scale(pooled.buffer(kYPlane), kSrcWidth, pooled.buffer(kUPlane), half, pooled.buffer(kVPlane),
                        half, kSrcWidth, kSrcHeight, scaled.buffer(kYPlane), scaled.stride(kYPlane),
                        scaled.buffer(kUPlane), scaled.stride(kUPlane), scaled.buffer(kVPlane),
                        scaled.stride(kVPlane), dst_width, dst_height, libyuv::kFilterBilinear);
    }
    benchmark::DoNotOptimize(scaled.buffer(kYPlane));
  };
  TimeFrames(state, one_frame);
}

BENCHMARK(BM_FramePath)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FramePathOneThread)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLibyuv)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace webrtc

BENCHMARK_MAIN();
