// Cost of each frame pre-processing algorithm on one 1080p I420 frame,
// beside a plain reference: the libyuv copy of the plane (or of the frame)
// that an in-place algorithm touches as often. The pre-processor with every
// switch off, as a projection runs it, is timed as well.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "libyuv/planar_functions.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_processing/content_analysis.h"
#include "webrtc/modules/video_processing/denoising.h"
#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/system_wrappers/clock.h"

namespace webrtc {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A desktop-like frame: smooth gradient with text-like detail.
void Fill(I420VideoFrame* frame, int salt) {
  // The strides equal the plane widths, so rows carry no padding and the luma loop can address a
  // pixel as y * kWidth + x.
  frame->CreateEmptyFrame(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Two columns in nine are dark, for ten rows in fourteen, and salt slides them left: in row
      // 0 the first dark pair is x = 0 and 1 for salt 0, x = 6 and 7 for salt 3. Frames with these
      // salts therefore differ.
      const bool ink = ((x + salt) % 9 < 2) && (y % 14 < 10);
      // The gradient peaks at x = 1919, y = 1079 with 60 + 2998 / 20 = 209, so it fits a byte.
      frame->buffer(kYPlane)[y * kWidth + x] = static_cast<uint8_t>(ink ? 20 : 60 + (x + y) / 20);
    }
  }
  for (PlaneType p : {kUPlane, kVPlane}) {
    for (int i = 0; i < frame->allocated_size(p); ++i) frame->buffer(p)[i] = static_cast<uint8_t>(110 + i % 37);
  }
}

// A default unique_ptr would call delete; a module made by Create() is given back through
// Destroy() instead.
struct ModuleDeleter {
  void operator()(VideoProcessingModule* m) const { VideoProcessingModule::Destroy(m); }
};
using Module = std::unique_ptr<VideoProcessingModule, ModuleDeleter>;

void BM_LumaPlaneCopy(benchmark::State& state) {
  I420VideoFrame a, b;
  Fill(&a, 0);
  Fill(&b, 1);
  // Only the loop is timed; filling the frames stays out of the result.
  for (auto _ : state) {
    libyuv::CopyPlane(a.buffer(kYPlane), kWidth, b.buffer(kYPlane), kWidth, kWidth, kHeight);
    // Makes the compiler treat the copied pixels as read, so it can't drop the copy as having no
    // effect.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LumaPlaneCopy);

void BM_I420FrameCopy(benchmark::State& state) {
  I420VideoFrame a, b;
  Fill(&a, 0);
  Fill(&b, 1);
  for (auto _ : state) {
    // The chroma planes are half as wide and half as high, so this moves 1.5 times the bytes of
    // the luma copy: 3,110,400 against 2,073,600.
    libyuv::I420Copy(a.buffer(kYPlane), kWidth, a.buffer(kUPlane), kWidth / 2, a.buffer(kVPlane), kWidth / 2,
                     b.buffer(kYPlane), kWidth, b.buffer(kUPlane), kWidth / 2, b.buffer(kVPlane), kWidth / 2, kWidth,
                     kHeight);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_I420FrameCopy);

// Spatial and temporal analysis of alternating frames; arg 1 = SSE2 form.
void BM_ContentAnalysis(benchmark::State& state) {
  I420VideoFrame frames[2];
  Fill(&frames[0], 0);
  Fill(&frames[1], 3);
  VPMContentAnalysisExt analyser(state.range(0) != 0);
  analyser.EnableSpatial(true);
  analyser.EnableTemporal(true);
  int i = 0;
  // The low bit of i alternates the two frames, so successive calls never get the same picture.
  for (auto _ : state) benchmark::DoNotOptimize(analyser.ComputeContentMetrics(frames[i++ & 1]));
}
BENCHMARK(BM_ContentAnalysis)->Arg(0)->Arg(1);

void BM_Denoising(benchmark::State& state) {
  I420VideoFrame frame;
  Fill(&frame, 0);
  VPMDenoising denoiser;
  for (auto _ : state) {
    // The frame is not filled again between iterations, as that would be timed too; whatever
    // ProcessFrame() writes to it is the input of the next pass.
    denoiser.ProcessFrame(&frame);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Denoising);

void BM_OnScreenText(benchmark::State& state) {
  I420VideoFrame frame;
  Fill(&frame, 0);
  // Declared before vpm, so it is destroyed after the module that was given its address. The
  // benchmark itself never advances it.
  SimulatedClock clock(1797165296000LL * 1000);
  Module vpm(VideoProcessingModule::Create(0, &clock));
  vpm->SetTargetResolution(kWidth, kHeight, 30);
  vpm->EnableOsd(true);
  vpm->setOsdChlTxt("CH-01 \xC6\xB5\xB5\xC0");
  IRawVideoFrame* out = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(vpm->PreprocessFrame(frame, &out));
}
BENCHMARK(BM_OnScreenText);

// Frame statistics, then `step` on them, per iteration.
template <typename Step>
void RunOnFrameStats(benchmark::State& state, Step step) {
  I420VideoFrame frame;
  Fill(&frame, 0);
  Module vpm(VideoProcessingModule::Create(0));
  VideoProcessingModule::FrameStats stats;
  for (auto _ : state) {
    // Recomputed in each iteration because a step gets the frame and the statistics by pointer and
    // may change them; the reported time therefore includes GetFrameStats().
    VideoProcessingModule::GetFrameStats(&stats, frame);
    benchmark::DoNotOptimize(step(vpm.get(), &frame, &stats));
  }
}

void BM_Deflickering(benchmark::State& state) {
  RunOnFrameStats(state, [](VideoProcessingModule* vpm, I420VideoFrame* frame,
                            VideoProcessingModule::FrameStats* stats) { return vpm->Deflickering(frame, stats); });
}
BENCHMARK(BM_Deflickering);

void BM_BrightnessDetection(benchmark::State& state) {
  RunOnFrameStats(state, [](VideoProcessingModule* vpm, I420VideoFrame* frame,
                            VideoProcessingModule::FrameStats* stats) {
    return vpm->BrightnessDetection(*frame, *stats);
  });
}
BENCHMARK(BM_BrightnessDetection);

void BM_ColorEnhancement(benchmark::State& state) {
  I420VideoFrame frame;
  Fill(&frame, 0);
  for (auto _ : state) {
    VideoProcessingModule::ColorEnhancement(&frame);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ColorEnhancement);

// The projection's settings: a frame of the target size, every switch off.
void BM_PreprocessEverySwitchOff(benchmark::State& state) {
  I420VideoFrame frame;
  Fill(&frame, 0);
  Module vpm(VideoProcessingModule::Create(0));
  vpm->EnableCrop(0);
  vpm->EnableContentAnalysis(false, false);
  // Target and input size are equal, so no change of size is asked for.
  vpm->SetTargetResolution(kWidth, kHeight, 30);
  IRawVideoFrame* out = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(vpm->PreprocessFrame(frame, &out));
}
BENCHMARK(BM_PreprocessEverySwitchOff);

}  // namespace
}  // namespace webrtc

// Defines main(), so it has to stand outside the namespaces.
BENCHMARK_MAIN();
