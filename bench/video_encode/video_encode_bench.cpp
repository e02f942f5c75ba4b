// Encode time per frame of screen-like content through our OpenH264 wrapper
// against the bare OpenH264 API with the same parameters (1080p and 720p;
// static text with a blinking caret, scrolling text, full-screen motion),
// and BGRA -> I420 conversion of a 1080p screen against a plain memcpy of the
// same bytes. Per-frame p50/p99 are reported as counters (milliseconds);
// content 0 static text with a blinking caret, 1 scrolling text, 2 motion.
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "testing/video/screen_content.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/modules/video_coding/codecs/openh264/openh264_encoder.h"

namespace webrtc {
namespace {

using testing_video::ScreenContent;
using testing_video::ScreenMotion;

// The benchmark loop replays these frames in a circle, so iteration 24 encodes frame 0 again.
constexpr int kFramesInCycle = 24;
constexpr int kFrameRate = 18;
constexpr unsigned kStartKbps = 4000;
constexpr unsigned kMaxKbps = 8000;

// Indexed by the benchmark's third argument, so the order here defines the content numbers 0, 1
// and 2.
const ScreenMotion kMotions[] = {ScreenMotion::kStaticTextBlinkingCaret, ScreenMotion::kScrollingText,
                                 ScreenMotion::kFullMotion};

// Draws the full cycle in advance, so that rendering is not timed with the encoding. For 1080p the
// 24 frames hold about 75 MB of I420 pixels.
std::vector<std::unique_ptr<I420VideoFrame>> MakeFrames(int w, int h, ScreenMotion motion) {
  ScreenContent content(w, h, motion);
  std::vector<std::unique_ptr<I420VideoFrame>> frames;
  for (int i = 0; i < kFramesInCycle; ++i) {
    frames.emplace_back(new I420VideoFrame());
    content.Fill(i, frames.back().get());
  }
  return frames;
}

VideoCodec Settings(int w, int h) {
  VideoCodec c;
  ClearVideoCodec(&c);
  c.codecType = kVideoCodecOpenH264;
  c.plType = 125;
  c.width = static_cast<unsigned short>(w);
  c.height = static_cast<unsigned short>(h);
  // The rates are in kbit/s here, while RawParams() gives the library bit/s: 4000 becomes 4000000.
  c.startBitrate = kStartKbps;
  c.maxBitrate = kMaxKbps;
  c.minBitrate = 30;
  c.maxFramerate = kFrameRate;
  c.mode = kScreensharing;
  c.codecSpecific.OpenH264.numberOfTemporalLayers = 1;
  c.codecSpecific.OpenH264.keyFrameInterval = 2;
  return c;
}

// The same record the wrapper builds from Settings().
void RawParams(ISVCEncoder* enc, int w, int h, SEncParamExt* p) {
  // Fills the whole record, so it must come before the assignments; fields not set below keep the
  // library's defaults.
  enc->GetDefaultParams(p);
  p->iUsageType = CAMERA_VIDEO_REAL_TIME;
  p->iPicWidth = w;
  p->iPicHeight = h;
  p->iTargetBitrate = kStartKbps * 1000;
  p->iRCMode = RC_BITRATE_MODE;
  p->fMaxFrameRate = kFrameRate;
  p->iTemporalLayerNum = 1;
  p->iSpatialLayerNum = 1;
  SSpatialLayerConfig& l = p->sSpatialLayers[0];
  l.iVideoWidth = w;
  l.iVideoHeight = h;
  l.fFrameRate = kFrameRate;
  l.iSpatialBitrate = kStartKbps * 1000;
  l.iMaxSpatialBitrate = kMaxKbps * 1000;
  l.uiProfileIdc = PRO_BASELINE;
  l.iDLayerQp = 30;
  l.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
  l.sSliceArgument.uiSliceNum = 0;
  l.sSliceArgument.uiSliceSizeConstraint = 1200;
  // Counted in frames: 18 * 2 = 36, which is two seconds and corresponds to keyFrameInterval = 2
  // in Settings().
  p->uiIntraPeriod = kFrameRate * 2;
  p->iNumRefFrame = 1;
  p->eSpsPpsIdStrategy = CONSTANT_ID;
  p->bPrefixNalAddingCtrl = false;
  p->bEnableSSEI = false;
  p->iPaddingFlag = 0;
  p->iEntropyCodingModeFlag = 0;
  p->iMaxBitrate = kMaxKbps * 1000;
  p->iMaxQp = 48;
  p->iMinQp = 24;
  p->uiMaxNalSize = 0;
  p->bEnableLongTermReference = false;
  p->iLTRRefNum = 1;
  p->iLtrMarkPeriod = 0;
  // Pictures up to 640x480 (307200 pixels) get one thread; for larger ones 0 leaves the thread
  // count to the library. Both registered sizes are larger: 1280x720 has 921600 pixels.
  p->iMultipleThreadIdc = static_cast<int64_t>(w) * h <= 307200 ? 1 : 0;
  p->iLoopFilterDisableIdc = 0;
  p->bEnableDenoise = false;
  p->bEnableBackgroundDetection = true;
  p->bEnableAdaptiveQuant = true;
  p->bEnableFrameCroppingFlag = true;
  p->bEnableSceneChangeDetect = true;
}

// Takes the vector by value because it sorts, which leaves the caller's samples in their order.
// The index is rounded down and capped at the last element: of 240 samples, p50 is index 120 and
// p99 index 237. No samples give 0.
double Percentile(std::vector<double> ms, int pct) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, ms.size() * pct / 100)];
}

class CountingCallback : public EncodedImageCallback {
 public:
  // Adds up what the wrapper delivers, in the same terms as RawEncoder, so that the totals can be
  // compared at the end.
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    bytes += image._length;
    ++count;
    return 0;
  }
  int64_t bytes = 0;
  int count = 0;
};

// The bare library with the wrapper's parameters.
class RawEncoder {
 public:
  // A constructor has no return value, so the outcome of the set-up is kept in ok_; check ok()
  // before calling Encode().
  RawEncoder(int w, int h) : w_(w), h_(h) {
    WelsCreateSVCEncoder(&encoder_);
    SEncParamExt params;
    RawParams(encoder_, w, h, &params);
    ok_ = encoder_->InitializeExt(&params) == 0;
  }
  ~RawEncoder() {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
  }
  bool ok() const { return ok_; }
  void Encode(const I420VideoFrame& f) {
    SSourcePicture pic;
    memset(&pic, 0, sizeof(pic));
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = w_;
    pic.iPicHeight = h_;
    const PlaneType planes[] = {kYPlane, kUPlane, kVPlane};
    for (int p = 0; p < 3; ++p) {
      pic.iStride[p] = f.stride(planes[p]);
      // pData is not const, hence the cast. Both encoders read the same frame, so its planes must
      // stay unchanged.
      pic.pData[p] = const_cast<unsigned char*>(f.buffer(planes[p]));
    }
    SFrameBSInfo info;
    memset(&info, 0, sizeof(info));
    encoder_->EncodeFrame(&pic, &info);
    // A frame skipped by rate control produces no output and is left out of both count and bytes.
    if (info.eFrameType == videoFrameTypeSkip || info.iLayerNum == 0) return;
    ++count;
    // The size of a frame is the sum of its NAL unit lengths over all layers, parameter sets
    // included.
    for (int l = 0; l < info.iLayerNum; ++l) {
      for (int n = 0; n < info.sLayerInfo[l].iNalCount; ++n) bytes += info.sLayerInfo[l].pNalLengthInByte[n];
    }
  }
  int64_t bytes = 0;
  int count = 0;

 private:
  ISVCEncoder* encoder_ = nullptr;
  int w_, h_;
  bool ok_ = false;
};

// Both encoders take every frame in the same iteration, in alternating order,
// so machine load affects both alike.
void BM_EncodeWrapperVsRawApi(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto frames = MakeFrames(w, h, kMotions[state.range(2)]);
  Openh264EncoderImpl wrapper;
  CountingCallback callback;
  VideoCodec settings = Settings(w, h);
  RawEncoder raw(w, h);
  if (wrapper.InitEncode(&settings, 1, 1440) != 0 || !raw.ok()) {
    state.SkipWithError("encoder set-up failed");
    return;
  }
  wrapper.RegisterEncodeCompleteCallback(&callback);
  std::vector<double> wrapper_ms, raw_ms;
  int i = 0;
  for (auto _ : state) {
    const I420VideoFrame& frame = *frames[i % kFramesInCycle];
    for (int k = 0; k < 2; ++k) {
      // Even iterations run the wrapper first and odd ones the raw encoder: for i = 0 the turns
      // are wrapper, raw, and for i = 1 raw, wrapper.
      const bool wrapper_turn = (k == 0) == (i % 2 == 0);
      const auto start = std::chrono::steady_clock::now();
      if (wrapper_turn) {
        wrapper.Encode(frame, nullptr, nullptr);
      } else {
        raw.Encode(frame);
      }
      // The clock is read before the sample is stored, so growth of the vectors is not measured.
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      (wrapper_turn ? wrapper_ms : raw_ms).push_back(ms);
    }
    ++i;
  }
  double wrapper_sum = 0, raw_sum = 0;
  for (double v : wrapper_ms) wrapper_sum += v;
  for (double v : raw_ms) raw_sum += v;
  state.counters["wrap_p50"] = Percentile(wrapper_ms, 50);
  state.counters["wrap_p99"] = Percentile(wrapper_ms, 99);
  state.counters["raw_p50"] = Percentile(raw_ms, 50);
  state.counters["raw_p99"] = Percentile(raw_ms, 99);
  // Compares total times: 1260 ms against 1200 ms gives 5 percent. A negative value means that the
  // wrapper took less time.
  state.counters["overhead_pct"] = raw_sum > 0 ? (wrapper_sum / raw_sum - 1.0) * 100.0 : 0;
  // Compares the number of frames and total bytes, not the contents. A 0 shows that the two
  // encoders did different work, so their times are not directly comparable.
  state.counters["same_output"] = (callback.bytes == raw.bytes && callback.count == raw.count) ? 1 : 0;
  state.counters["kbit_per_au"] = callback.count > 0 ? callback.bytes * 8.0 / 1000.0 / callback.count : 0;
}

void EncodeArgs(benchmark::internal::Benchmark* b) {
  for (auto size : {std::make_pair(1920, 1080), std::make_pair(1280, 720)}) {
    for (int motion = 0; motion < 3; ++motion) b->Args({size.first, size.second, motion});
  }
  // 240 iterations replay the 24-frame cycle ten times. Wall time is used because the library may
  // encode on threads of its own, whose CPU time the calling thread's clock would miss. The
  // benchmark's own time covers both encoders; the counters separate them.
  b->ArgNames({"w", "h", "content"})->Iterations(240)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_EncodeWrapperVsRawApi)->Apply(EncodeArgs);

void BM_ArgbToI420_1080p(benchmark::State& state) {
  ScreenContent content(1920, 1080, ScreenMotion::kScrollingText);
  std::vector<uint8_t> bgra;
  content.FillBgra(0, &bgra);
  I420VideoFrame frame;
  // The chroma planes have half the width, so their strides are 960.
  frame.CreateEmptyFrame(1920, 1080, 1920, 960, 960);
  for (auto _ : state) {
    // kARGB names the order within a little-endian 32-bit word, which in memory is B, G, R, A and
    // so fits the BGRA buffer.
    ConvertToI420(kARGB, bgra.data(), 0, 0, 1920, 1080, bgra.size(), kRotateNone, &frame);
    benchmark::DoNotOptimize(frame.buffer(kYPlane));
  }
  // Counts the BGRA input rather than the smaller I420 output, so the rate stands beside that of
  // the memcpy benchmark.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bgra.size()));
}
BENCHMARK(BM_ArgbToI420_1080p)->Unit(benchmark::kMicrosecond);

void BM_MemcpyBgra_1080p(benchmark::State& state) {
  // One 1080p screen at four bytes per pixel, 8294400 bytes. Filling both vectors also touches
  // their pages before timing starts.
  std::vector<uint8_t> src(1920 * 1080 * 4, 7), dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_MemcpyBgra_1080p)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace webrtc

BENCHMARK_MAIN();
