#include "webrtc/modules/video_coding/vcm/video_coding_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/cpu_sampler.h"

namespace webrtc {
namespace {

constexpr uint8_t kPayloadType = 125;

class FakeCpuSampler : public CpuSampler {
 public:
  int Init() override {
    ++init_calls;
    return 0;
  }
  float GetSystemLoad() override { return load; }
  int GetMaxCpus() override { return cpus; }

  float load = 0.0f;  // busy share times the number of processors
  int cpus = 4;
  int init_calls = 0;
};

// Records what the coding module asks of its encoder.
class FakeEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec* settings, int32_t, uint32_t) override {
    ++init_calls;
    return 0;
  }
  bool NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) override {
    answered = true;
    preferred = kVideoI420;
    return offered == kVideoI420;
  }
  int32_t Encode(const IRawVideoFrame&, const CodecSpecificInfo*,
                 const std::vector<VideoFrameType>* frame_types) override {
    frame_kinds.push_back(frame_types != nullptr && !frame_types->empty() ? (*frame_types)[0]
                                                                           : kDeltaFrame);
    return encode_result;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t kbps, uint32_t fps) override {
    rates.push_back({kbps, fps});
    return 0;
  }
  int32_t SetOption(EncoderOption option, void* value) override {
    options.push_back({option, value != nullptr ? *static_cast<int32_t*>(value) : -1});
    return 0;
  }

  struct Rates {
    uint32_t kbps, fps;
  };
  struct Option {
    EncoderOption option;
    int32_t value;
  };
  int init_calls = 0;
  int32_t encode_result = 0;
  std::vector<VideoFrameType> frame_kinds;
  std::vector<Rates> rates;
  std::vector<Option> options;
};

class FakeFrameTypeCallback : public VCMFrameTypeCallback {
 public:
  int32_t RequestKeyFrame() override {
    ++requests;
    return result;
  }
  int requests = 0;
  int32_t result = 0;
};

class FakeRttSource : public VCMRttSource {
 public:
  uint32_t RemoteSSRC() const override { return 0x1234; }
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t*, uint16_t*, uint16_t*) const override {
    EXPECT_EQ(0x1234u, remote_ssrc);
    *rtt = rtt_ms;
    return 0;
  }
  uint16_t rtt_ms = 0;
};

VideoCodec ProjectionCodec(VideoCodecMode mode, int fps) {
  VideoCodec codec;
  ClearVideoCodec(&codec);
  codec.codecType = kVideoCodecOpenH264;
  strncpy(codec.plName, "OPENH264", kPayloadNameSize - 1);
  codec.plType = kPayloadType;
  codec.width = 1920;
  codec.height = 1080;
  codec.startBitrate = 1600;
  codec.maxBitrate = 4000;
  codec.minBitrate = 1000;
  codec.maxFramerate = static_cast<unsigned char>(fps);
  codec.qpMax = 51;
  codec.numberOfSimulcastStreams = 1;
  codec.codecSpecific.OpenH264.numberOfTemporalLayers = 1;
  codec.codecSpecific.OpenH264.keyFrameInterval = 2;
  codec.mode = mode;
  codec.implType = kVideoCodecImplDesktop;
  return codec;
}

class VideoCodingModuleTest : public testing::Test {
 protected:
  VideoCodingModuleTest() : clock_(100 * 1000 * 1000) {
    auto sampler = std::make_unique<FakeCpuSampler>();
    cpu_ = sampler.get();
    vcm_ = std::make_unique<VideoCodingModuleImpl>(1, &clock_, std::move(sampler));
    frame_.CreateEmptyFrame(64, 36);
  }

  void RegisterEncoder(VideoCodecMode mode = kScreensharing, int fps = 20) {
    ASSERT_EQ(0, vcm_->RegisterExternalEncoder(&encoder_, kPayloadType, false));
    const VideoCodec codec = ProjectionCodec(mode, fps);
    ASSERT_EQ(0, vcm_->RegisterSendCodec(&codec, 1, 1200));
  }

  // Runs the module's periodic work for `ms`, in 100 ms steps.
  void RunProcess(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 100) {
      clock_.AdvanceTimeMilliseconds(100);
      vcm_->Process();
    }
  }

  SimulatedClock clock_;
  FakeEncoder encoder_;  // outlives the module, which releases it
  FakeCpuSampler* cpu_ = nullptr;
  std::unique_ptr<VideoCodingModuleImpl> vcm_;
  I420VideoFrame frame_;
};

TEST_F(VideoCodingModuleTest, CpuLoadCutsTheScreenSharingFrameRate) {
  struct Case {
    const char* name;
    VideoCodecMode mode;
    int fps;
    float load_per_cpu;
    int expected_fps;
  } cases[] = {
      {"0.79 is tolerated", kScreensharing, 20, 0.79f, 20},
      {"0.80 at 20 fps", kScreensharing, 20, 0.80f, 16},
      {"0.80 at 18 fps", kScreensharing, 18, 0.80f, 14},
      {"full load at 1 fps keeps 1", kScreensharing, 1, 1.0f, 1},
      {"real-time codec never", kRealtimeVideo, 20, 1.0f, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEncoder encoder;  // outlives the module, which releases it
    auto sampler = std::make_unique<FakeCpuSampler>();
    FakeCpuSampler* cpu = sampler.get();
    VideoCodingModuleImpl vcm(1, &clock_, std::move(sampler));
    ASSERT_EQ(0, vcm.RegisterExternalEncoder(&encoder, kPayloadType, false));
    const VideoCodec codec = ProjectionCodec(c.mode, c.fps);
    ASSERT_EQ(0, vcm.RegisterSendCodec(&codec, 1, 1200));
    EXPECT_EQ(c.mode == kScreensharing ? 1 : 0, cpu->init_calls);
    cpu->load = c.load_per_cpu * cpu->cpus;
    encoder.rates.clear();

    clock_.AdvanceTimeMilliseconds(1999);
    vcm.Process();
    EXPECT_EQ(c.fps, vcm.GetCurrentEncodingFrameRate());  // not yet due
    clock_.AdvanceTimeMilliseconds(1);
    vcm.Process();
    EXPECT_EQ(c.expected_fps, vcm.GetCurrentEncodingFrameRate());
    if (c.mode == kScreensharing && c.load_per_cpu >= 0.8f) {
      ASSERT_EQ(1u, encoder.rates.size());
      EXPECT_EQ(static_cast<uint32_t>(c.expected_fps), encoder.rates[0].fps);
      EXPECT_EQ(1600u, encoder.rates[0].kbps);  // the bit rate stays
    } else {
      EXPECT_TRUE(encoder.rates.empty());
    }
  }
}

TEST_F(VideoCodingModuleTest, CpuRuleRepeatsEveryTwoSecondsUnderLoad) {
  RegisterEncoder(kScreensharing, 20);
  cpu_->load = 4.0f;
  RunProcess(2000);
  EXPECT_EQ(16, vcm_->GetCurrentEncodingFrameRate());
  RunProcess(1900);
  EXPECT_EQ(16, vcm_->GetCurrentEncodingFrameRate());
  RunProcess(100);
  EXPECT_EQ(12, vcm_->GetCurrentEncodingFrameRate());
  cpu_->load = 1.0f;
  RunProcess(4000);
  EXPECT_EQ(12, vcm_->GetCurrentEncodingFrameRate());
}

TEST_F(VideoCodingModuleTest, ForcedKeyFramePeriod) {
  RegisterEncoder();
  ASSERT_EQ(0, vcm_->SetPeriodForceKeyFrame(30));
  std::vector<int> key_frames;
  auto send = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
      if (encoder_.frame_kinds.back() == kKeyFrame) {
        key_frames.push_back(static_cast<int>(encoder_.frame_kinds.size()));
      }
    }
  };
  send(95);
  EXPECT_EQ(std::vector<int>({30, 60, 90}), key_frames);

  // A new period keeps the count: 95 frames counted, next multiple of 20 is 100.
  key_frames.clear();
  ASSERT_EQ(0, vcm_->SetPeriodForceKeyFrame(20));
  send(10);
  EXPECT_EQ(std::vector<int>({100}), key_frames);

  // Period 0: no key frames and no counting; negative periods are the same.
  key_frames.clear();
  ASSERT_EQ(0, vcm_->SetPeriodForceKeyFrame(0));
  send(40);
  ASSERT_EQ(0, vcm_->SetPeriodForceKeyFrame(-5));
  send(40);
  EXPECT_TRUE(key_frames.empty());
  ASSERT_EQ(0, vcm_->SetPeriodForceKeyFrame(20));
  send(20);  // the count resumes at 105: key at 120, the 15th frame of this batch
  EXPECT_EQ(std::vector<int>({95 + 10 + 80 + 15}), key_frames);
}

TEST_F(VideoCodingModuleTest, IntraFrameRequestMarksOneFrame) {
  RegisterEncoder();
  EXPECT_EQ(VCM_PARAMETER_ERROR, vcm_->IntraFrameRequest(1));
  EXPECT_EQ(VCM_PARAMETER_ERROR, vcm_->IntraFrameRequest(-1));
  ASSERT_EQ(0, vcm_->IntraFrameRequest(0));
  encoder_.encode_result = -1;
  EXPECT_EQ(-1, vcm_->AddVideoFrame(frame_, nullptr, nullptr));  // failed: still wanted
  encoder_.encode_result = 0;
  EXPECT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(std::vector<VideoFrameType>({kKeyFrame, kKeyFrame, kDeltaFrame}), encoder_.frame_kinds);
}

TEST_F(VideoCodingModuleTest, KeyFrameRequestThrottle) {
  struct Case {
    const char* name;
    uint16_t rtt_ms;
    int64_t gap_ms;
    int expected_requests;
  } cases[] = {
      {"rtt unknown: 100 ms applies", 0, 50, 1},
      {"rtt unknown, 100 ms apart", 0, 100, 2},
      {"rtt 40, 50 ms apart", 40, 50, 2},
      {"rtt 200, 150 ms apart", 200, 150, 1},
      {"rtt 200, 200 ms apart", 200, 200, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCodingModuleImpl vcm(1, &clock_, std::make_unique<FakeCpuSampler>());
    FakeFrameTypeCallback frame_type;
    FakeRttSource rtt;
    rtt.rtt_ms = c.rtt_ms;
    vcm.RegisterFrameTypeCallback(&frame_type);
    vcm.SetRtpRtcpModule(&rtt);
    EXPECT_EQ(0, vcm.RequestKeyFrame());
    clock_.AdvanceTimeMilliseconds(c.gap_ms);
    EXPECT_EQ(0, vcm.RequestKeyFrame());
    EXPECT_EQ(c.expected_requests, frame_type.requests);
  }
}

TEST_F(VideoCodingModuleTest, KeyFrameRequestFailuresAndPendingJob) {
  EXPECT_EQ(1, vcm_->RequestKeyFrame());  // no callback
  FakeFrameTypeCallback frame_type;
  frame_type.result = -3;
  vcm_->RegisterFrameTypeCallback(&frame_type);
  vcm_->SetKeyFramePendingForTesting();
  // Without an RTP module the unknown round-trip time (100 ms) applies.
  EXPECT_EQ(-3, vcm_->RequestKeyFrame());
  EXPECT_EQ(-3, vcm_->RequestKeyFrame());  // a failure does not start the throttle
  EXPECT_EQ(2, frame_type.requests);

  // The 500 ms job asks again while the key frame is pending.
  frame_type.result = 0;
  RunProcess(400);
  EXPECT_EQ(2, frame_type.requests);
  RunProcess(100);
  EXPECT_EQ(3, frame_type.requests);
  RunProcess(1000);
  EXPECT_EQ(3, frame_type.requests);  // no longer pending
}

TEST_F(VideoCodingModuleTest, SendSideNeedsAnEncoder) {
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(0, vcm_->GetCurrentEncodingFrameRate());
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->EnablePSNRCalc(true));
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->EnableDumpYUV(true, "ignored"));
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->EnableDumpBitstream(true, "ignored"));
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->SetChannelParameters(1000000, 0, 50));
  RawVideoType preferred = kVideoYUY2;
  bool answered = true;
  EXPECT_FALSE(vcm_->OnNegotiateColorFormatWithEncoder(kVideoI420, preferred, answered));
  EXPECT_FALSE(answered);
  EXPECT_EQ(VCM_PARAMETER_ERROR, vcm_->RegisterSendCodec(nullptr, 1, 1200));
  VideoCodec bad = ProjectionCodec(kScreensharing, 20);
  bad.plType = 0;
  EXPECT_EQ(VCM_CODEC_ERROR, vcm_->RegisterSendCodec(&bad, 1, 1200));
}

TEST_F(VideoCodingModuleTest, EncoderSwitchesAndNegotiation) {
  RegisterEncoder();
  RawVideoType preferred = kVideoYUY2;
  bool answered = false;
  EXPECT_TRUE(vcm_->OnNegotiateColorFormatWithEncoder(kVideoI420, preferred, answered));
  EXPECT_TRUE(answered);
  EXPECT_EQ(kVideoI420, preferred);
  EXPECT_FALSE(vcm_->OnNegotiateColorFormatWithEncoder(kVideoNV12, preferred, answered));

  EXPECT_EQ(0, vcm_->EnablePSNRCalc(true));
  ASSERT_EQ(1u, encoder_.options.size());
  EXPECT_EQ(kEncoderOptionPsnr, encoder_.options[0].option);
  EXPECT_EQ(1, encoder_.options[0].value);

  EXPECT_EQ(0, vcm_->SetVideoAdjustStrategy(1));
  EXPECT_EQ(-1, vcm_->SetVideoAdjustStrategy(3));
  EXPECT_EQ(20, vcm_->GetCurrentEncodingFrameRate());
}

TEST_F(VideoCodingModuleTest, ChannelParametersSetTheEncoderRates) {
  RegisterEncoder(kScreensharing, 20);
  encoder_.rates.clear();
  EXPECT_EQ(0, vcm_->SetChannelParameters(5000000, 0, 50));  // capped at the codec maximum
  ASSERT_EQ(1u, encoder_.rates.size());
  EXPECT_EQ(4000u, encoder_.rates[0].kbps);
  EXPECT_EQ(20u, encoder_.rates[0].fps);
  unsigned int bitrate = 0;
  ASSERT_EQ(0, vcm_->Bitrate(&bitrate));
  EXPECT_EQ(4000000u, bitrate);
}

TEST_F(VideoCodingModuleTest, DecodingStateWatchRunsFromProcess) {
  struct Recorder : VCMDecodingStateCallback {
    void DecodeingTimeout(int elapsed_ms) override { timeouts.push_back(elapsed_ms); }
    void DecodingRecover() override { ++recoveries; }
    void DecodingFps(int) override {}
    std::vector<int> timeouts;
    int recoveries = 0;
  } recorder;
  vcm_->RegisterDecodingStateCallback(&recorder);
  RunProcess(100);
  vcm_->OnFrameDecoded();
  RunProcess(3000);
  EXPECT_EQ(std::vector<int>({3000}), recorder.timeouts);
  RunProcess(1000);
  vcm_->OnFrameDecoded();
  RunProcess(100);
  EXPECT_EQ(1u, recorder.timeouts.size());
  EXPECT_EQ(1, recorder.recoveries);
}

TEST_F(VideoCodingModuleTest, NextProcessWithinHalfASecond) {
  EXPECT_EQ(500, vcm_->TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(200);
  EXPECT_EQ(300, vcm_->TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(300);
  EXPECT_EQ(0, vcm_->TimeUntilNextProcess());
  vcm_->Process();
  EXPECT_EQ(500, vcm_->TimeUntilNextProcess());
}

}  // namespace
}  // namespace webrtc
