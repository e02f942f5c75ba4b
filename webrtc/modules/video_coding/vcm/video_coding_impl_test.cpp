/*
 * Drives VideoCodingModuleImpl, mostly its send side, on a simulated clock, with fakes in place of
 * the encoder, transport, CPU sampler and callbacks. A frame given to AddVideoFrame reaches
 * FakeEncoder::Encode, which hands a picture back through the registered callback, and from there
 * it arrives at the transport. Periodic jobs run when a test advances the clock and then calls
 * Process. The fakes record what they are asked, and the tests compare those records with exact
 * numbers. The external encoder is registered before the codec that uses it, and it has to outlive
 * the module.
 */
#include "webrtc/modules/video_coding/vcm/video_coding_impl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <functional>
#include <vector>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/cpu_sampler.h"

namespace webrtc {
namespace {

// Used both to register the external encoder and as the codec's plType, so that registering the
// codec picks up the fake.
constexpr uint8_t kPayloadType = 125;

// Reports whatever load a test sets. The module owns the sampler, so a test keeps a raw pointer to
// it that is good for the module's lifetime.
class FakeCpuSampler : public CpuSampler {
 public:
  int Init() override {
    // Counted because the sampler is expected to be started once for a screen-sharing codec and
    // not at all for a real-time one.
    ++init_calls;
    return 0;
  }
  float GetSystemLoad() override { return load; }
  int GetMaxCpus() override { return cpus; }

  float load = 0.0f;  // busy share times the number of processors
  // With 4 processors the module's overload fraction of 0.8 corresponds to a load of 3.2.
  int cpus = 4;
  int init_calls = 0;
};

// Records what the coding module asks of its encoder.
class FakeEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec* settings, int32_t, uint32_t) override {
    // A count above 1 means the module set the encoder up again.
    ++init_calls;
    return 0;
  }
  // Accepts I420 alone. A refusal still sets `answered` and names I420 as preferred, so the caller
  // can tell a refusal from no answer.
  bool NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) override {
    answered = true;
    preferred = kVideoI420;
    return offered == kVideoI420;
  }
  // Emits one picture of `encoded_bytes` per successful Encode.
  int32_t Encode(const IRawVideoFrame& frame, const CodecSpecificInfo*,
                 const std::vector<VideoFrameType>* frame_types) override {
    // Reads the first stream's entry, which is enough for the single stream of ProjectionCodec. A
    // null or empty list counts as a delta frame.
    const VideoFrameType kind = frame_types != nullptr && !frame_types->empty() ? (*frame_types)[0]
                                                                                 : kDeltaFrame;
    // Recorded before the hook and before the failure exit, so a failed encode shows up in the
    // list as well; IntraFrameRequestMarksOneFrame depends on this.
    frame_kinds.push_back(kind);
    // Runs on the encoding thread while AddVideoFrame is still in progress, which lets a test call
    // back into the module from inside an encode.
    if (during_encode) during_encode();
    // A failure delivers no picture. Without a callback the encode still reports encode_result,
    // which is 0 by default.
    if (encode_result < 0 || callback == nullptr) return encode_result;
    // The payload lives until Encode returns, so the callback has to finish with the bytes during
    // the call.
    std::vector<uint8_t> payload(encoded_bytes, 0);
    EncodedImage image(payload.data(), encoded_bytes, encoded_bytes);
    image._frameType = kind;
    image._timeStamp = frame.timestamp();
    image.capture_time_ms_ = frame.render_time_ms();
    image._encodedWidth = static_cast<uint32_t>(frame.width());
    image._encodedHeight = static_cast<uint32_t>(frame.height());
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    // The callback's status becomes the encoder's own, so a delivery failure travels back to the
    // module.
    return callback->Encoded(image, &info, nullptr);
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t kbps, uint32_t fps) override {
    // Tests that count rate updates clear this list first, so that updates from registration are
    // not counted.
    rates.push_back({kbps, fps});
    return 0;
  }
  int32_t SetOption(EncoderOption option, void* value) override {
    // The value is read during the call, as an int32_t. A null pointer is stored as -1, which
    // keeps it apart from an option switched off with 0.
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
  std::function<void()> during_encode;  // runs inside Encode
  // A negative value makes Encode fail after the frame kind has been recorded.
  int32_t encode_result = 0;
  uint32_t encoded_bytes = 5000;
  EncodedImageCallback* callback = nullptr;
  std::vector<VideoFrameType> frame_kinds;
  std::vector<Rates> rates;
  std::vector<Option> options;
};

// Counts the encoded pictures that come out at the far end of the send path; the tests expect one
// call for one picture.
class CountingTransport : public VCMPacketizationCallback {
 public:
  int32_t SendData(FrameType, uint8_t, uint32_t, int64_t, const uint8_t*, uint32_t,
                   const RTPFragmentationHeader*, const RTPVideoHeader*) override {
    ++pictures;
    return 0;
  }
  int pictures = 0;
};

// Keeps the reports in order, so a test can check both how many came and what they said.
class RecordingSendStatistics : public VCMSendStatisticsCallback {
 public:
  int32_t SendStatistics(uint32_t bit_rate, uint32_t frame_rate) override {
    reports.push_back({bit_rate, frame_rate});
    return 0;
  }
  struct Report {
    uint32_t bit_rate, frame_rate;
  };
  std::vector<Report> reports;
};

// Grants the video a fixed rate and reports no NACK or FEC overhead, so the controller's input
// does not depend on a real protection calculation.
class FixedProtection : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams*, const FecProtectionParams*, uint32_t* video,
                        uint32_t* nack, uint32_t* fec) override {
    *video = video_bps;
    *nack = 0;
    *fec = 0;
    return 0;
  }
  uint32_t video_bps = 0;
};

// Keeps the first argument of each experience step, the frame rate; the other two are ignored.
class RecordingQM : public VCMQMSettingsCallback {
 public:
  int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t, uint32_t) override {
    frame_rates.push_back(frame_rate);
    return 0;
  }
  std::vector<uint32_t> frame_rates;
};

// Counts the requests that get past the module's throttle. A negative `result` plays a request
// that failed.
class FakeFrameTypeCallback : public VCMFrameTypeCallback {
 public:
  int32_t RequestKeyFrame() override {
    ++requests;
    return result;
  }
  int requests = 0;
  int32_t result = 0;
};

// Supplies the round-trip time for the key-frame throttle, where 0 stands for unknown. Of the four
// outputs it writes the first alone.
class FakeRttSource : public VCMRttSource {
 public:
  uint32_t RemoteSSRC() const override { return 0x1234; }
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t*, uint16_t*, uint16_t*) const override {
    // Checks that the module asks about the same source that RemoteSSRC named.
    EXPECT_EQ(0x1234u, remote_ssrc);
    *rtt = rtt_ms;
    return 0;
  }
  uint16_t rtt_ms = 0;
};

// A valid single-stream 1080p codec; tests change one field to get a bad or different one. Bit
// rates are in kbps, so maxBitrate 4000 caps a target at 4000000 bit/s.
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
  // The field is an unsigned char, so `fps` must not exceed 255.
  codec.maxFramerate = static_cast<unsigned char>(fps);
  codec.qpMax = 51;
  codec.numberOfSimulcastStreams = 1;
  codec.codecSpecific.OpenH264.numberOfTemporalLayers = 1;
  codec.codecSpecific.OpenH264.keyFrameInterval = 2;
  codec.mode = mode;
  codec.implType = kVideoCodecImplDesktop;
  return codec;
}

// Shared set-up: one module, its fakes and a small frame. Tests that need a fresh module for each
// case build their own on the same clock.
class VideoCodingModuleTest : public testing::Test {
 protected:
  // The clock starts well above zero, so the module's zero-initialised time of the last key-frame
  // request lies far in the past and does not throttle a first request.
  VideoCodingModuleTest() : clock_(100 * 1000 * 1000) {
    auto sampler = std::make_unique<FakeCpuSampler>();
    // Taken before the move below, after which the module owns the sampler.
    cpu_ = sampler.get();
    vcm_ = std::make_unique<VideoCodingModuleImpl>(1, &clock_, std::move(sampler));
    // A 64x36 I420 frame: the luma stride is 64 and each chroma plane, at half the width, has
    // stride 32.
    EXPECT_EQ(0, frame_.CreateEmptyFrame(64, 36, 64, 32, 32));
  }

  // Registers the encoder first, then the codec with the same payload type, then the transport. A
  // failed ASSERT here leaves this helper but not the calling test.
  void RegisterEncoder(VideoCodecMode mode = kScreensharing, int fps = 20) {
    ASSERT_EQ(0, vcm_->RegisterExternalEncoder(&encoder_, kPayloadType, false));
    const VideoCodec codec = ProjectionCodec(mode, fps);
    ASSERT_EQ(0, vcm_->RegisterSendCodec(&codec, 1, 1200));
    ASSERT_EQ(0, vcm_->RegisterTransportCallback(&transport_));
  }

  // `count` frames `interval_ms` apart, each stamped with the clock.
  void SendFrames(int count, int64_t interval_ms) {
    for (int i = 0; i < count; ++i) {
      // Time moves between frames and not after the last one, so 11 frames at 100 ms span 1000 ms.
      // A second call sends its first frame at the instant of the previous call's last.
      if (i > 0) clock_.AdvanceTimeMilliseconds(interval_ms);
      frame_.set_render_time_ms(clock_.TimeInMilliseconds());
      // Video timestamps run at 90 kHz: frames 50 ms apart differ by 4500. The cast keeps the low
      // 32 bits.
      frame_.set_timestamp(static_cast<uint32_t>(clock_.TimeInMilliseconds() * 90));
      ASSERT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
    }
  }

  // Runs the module's periodic work for `ms`, in 100 ms steps.
  void RunProcess(int64_t ms) {
    // Rounds up to whole steps: 250 ms would run three. The clock moves before Process, so a job
    // due exactly at `ms` runs in the last step.
    for (int64_t t = 0; t < ms; t += 100) {
      clock_.AdvanceTimeMilliseconds(100);
      vcm_->Process();
    }
  }

  // Declared before vcm_, as are the transport and the encoder: members are destroyed in reverse
  // order, and the module holds a raw pointer to the clock.
  SimulatedClock clock_;
  CountingTransport transport_;
  FakeEncoder encoder_;  // outlives the module, which releases it
  FakeCpuSampler* cpu_ = nullptr;
  std::unique_ptr<VideoCodingModuleImpl> vcm_;
  I420VideoFrame frame_;
};

// Metrics belong to one frame. The values are compared exactly because they are expected to arrive
// unchanged, and a frame without metrics must not leave the previous ones in force.
TEST_F(VideoCodingModuleTest, ContentMetricsOfAFrameReachMediaOptimisation) {
  RegisterEncoder();
  ASSERT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(nullptr, vcm_->MediaOptForTesting().LatestContentForTesting());
  VideoContentMetrics metrics;
  metrics.motion_magnitude = 0.076f;
  metrics.spatial_pred_err = 1.5f;
  ASSERT_EQ(0, vcm_->AddVideoFrame(frame_, &metrics, nullptr));
  const VideoContentMetrics* latest = vcm_->MediaOptForTesting().LatestContentForTesting();
  ASSERT_NE(nullptr, latest);
  EXPECT_EQ(0.076f, latest->motion_magnitude);
  EXPECT_EQ(1.5f, latest->spatial_pred_err);
  // A frame without metrics (analysis switched off) leaves none behind.
  ASSERT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(nullptr, vcm_->MediaOptForTesting().LatestContentForTesting());
}

// Checks the 0.8 threshold, which itself counts as overload, the size of the cut, the floor of 1
// fps and the exemption of real-time codecs.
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
    // Turns the share per processor into the sampler's unit: 0.79 x 4 = 3.16 stays below the limit
    // of 3.2.
    cpu->load = c.load_per_cpu * cpu->cpus;
    encoder.rates.clear();

    // One millisecond short of the 2000 ms period, so that the next step shows the job running
    // exactly when it is due.
    clock_.AdvanceTimeMilliseconds(1999);
    vcm.Process();
    EXPECT_EQ(c.fps, vcm.GetCurrentEncodingFrameRate());  // not yet due
    clock_.AdvanceTimeMilliseconds(1);
    vcm.Process();
    EXPECT_EQ(c.expected_fps, vcm.GetCurrentEncodingFrameRate());
    // A cut sends one rate update even when the floor leaves the frame rate at 1; tolerated load
    // and real-time codecs send none.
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
  // Full load on the 4 processors of the fake.
  cpu_->load = 4.0f;
  RunProcess(2000);
  EXPECT_EQ(16, vcm_->GetCurrentEncodingFrameRate());
  // Stops one 100 ms step before the second period ends; the cut to 12 comes with the next step.
  RunProcess(1900);
  EXPECT_EQ(16, vcm_->GetCurrentEncodingFrameRate());
  RunProcess(100);
  EXPECT_EQ(12, vcm_->GetCurrentEncodingFrameRate());
  // A quarter of the capacity is no overload. Two more periods pass and the rate stays at 12, so
  // falling load alone does not raise it again.
  cpu_->load = 1.0f;
  RunProcess(4000);
  EXPECT_EQ(12, vcm_->GetCurrentEncodingFrameRate());
}

// The key frames fall on multiples of the period in the module's running frame count, which
// survives a change of period and stands still while the period is 0 or negative.
TEST_F(VideoCodingModuleTest, ForcedKeyFramePeriod) {
  RegisterEncoder();
  ASSERT_EQ(0, vcm_->SetPeriodForceKeyFrame(30));
  std::vector<int> key_frames;
  auto send = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
      if (encoder_.frame_kinds.back() == kKeyFrame) {
        // Stores the 1-based position among all frames given to the encoder. This goes on rising
        // while the module's own count is paused, so the two differ by 80 at the end.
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

// With one stream, 0 is the sole valid index. The request is used up by a successful encode, so
// the failed frame and the one after it are both key frames and the third is a delta frame.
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

// The request arrives while the second frame is being encoded as a delta frame. Finishing that
// encode must not clear it, so the third frame becomes the key frame and the fourth is a delta
// frame again. The call re-enters the send lock on the same thread, which is why that lock is
// recursive.
TEST_F(VideoCodingModuleTest, KeyFrameRequestedDuringAnEncodeIsKept) {
  RegisterEncoder();
  EXPECT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  encoder_.during_encode = [this] {
    encoder_.during_encode = nullptr;
    vcm_->IntraFrameRequest(0);  // as a picture-loss report arriving mid-encode does
  };
  EXPECT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(std::vector<VideoFrameType>({kDeltaFrame, kDeltaFrame, kKeyFrame, kDeltaFrame}), encoder_.frame_kinds);
}

// The second request passes once the gap reaches the round-trip time, equality included; an
// unknown time counts as 100 ms.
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
    // A new module for each case, so the last request time of one case cannot throttle the next.
    VideoCodingModuleImpl vcm(1, &clock_, std::make_unique<FakeCpuSampler>());
    FakeFrameTypeCallback frame_type;
    FakeRttSource rtt;
    rtt.rtt_ms = c.rtt_ms;
    vcm.RegisterFrameTypeCallback(&frame_type);
    vcm.SetRtpRtcpModule(&rtt);
    EXPECT_EQ(0, vcm.RequestKeyFrame());
    clock_.AdvanceTimeMilliseconds(c.gap_ms);
    // A throttled request also returns 0; the callback's count alone shows the difference.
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
  // No time has passed since the module was created, so the 500 ms job is not yet due at 400 ms
  // and runs in the step after that.
  RunProcess(400);
  EXPECT_EQ(2, frame_type.requests);
  RunProcess(100);
  EXPECT_EQ(3, frame_type.requests);
  // The successful request cleared the pending mark, so two further runs of the job ask for
  // nothing.
  RunProcess(1000);
  EXPECT_EQ(3, frame_type.requests);  // no longer pending
}

// Before any registration, calls that need an encoder return an error, 0 fps or false, without
// touching their fakes or files.
TEST_F(VideoCodingModuleTest, SendSideNeedsAnEncoder) {
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(0, vcm_->GetCurrentEncodingFrameRate());
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->EnablePSNRCalc(true));
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->EnableDumpYUV(true, "ignored"));
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->EnableDumpBitstream(true, "ignored"));
  uint32_t rate = 1000000;
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->SetChannelParameters(rate, 0, 50));
  uint8_t config[16];
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->CodecConfigParameters(config, sizeof(config)));
  RawVideoType preferred = kVideoYUY2;
  // Starts as true so that the check below proves the module cleared it.
  bool answered = true;
  EXPECT_FALSE(vcm_->OnNegotiateColorFormatWithEncoder(kVideoI420, preferred, answered));
  EXPECT_FALSE(answered);
  EXPECT_EQ(VCM_PARAMETER_ERROR, vcm_->RegisterSendCodec(nullptr, 1, 1200));
  VideoCodec bad = ProjectionCodec(kScreensharing, 20);
  // The rest of the codec is valid, so the payload type of 0 is what gets it refused.
  bad.plType = 0;
  EXPECT_EQ(VCM_CODEC_ERROR, vcm_->RegisterSendCodec(&bad, 1, 1200));
}

// A re-registration the codec database fails after it let the encoder go
// (no coder for the type) leaves no encoder: every call that needs one gives
// -7, as before any registration, instead of reaching the freed encoder.
TEST_F(VideoCodingModuleTest, FailedReRegistrationLeavesNoEncoder) {
  RegisterEncoder();
  // Frames go through first, so the encoder that is let go has really been in use.
  SendFrames(2, 50);
  VideoCodec h264 = ProjectionCodec(kScreensharing, 20);
  h264.codecType = kVideoCodecH264;  // no encoder is made for it
  strncpy(h264.plName, "H264", kPayloadNameSize - 1);
  h264.plType = 100;
  EXPECT_EQ(VCM_CODEC_ERROR, vcm_->RegisterSendCodec(&h264, 1, 1200));
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  unsigned int value = 0;
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->Bitrate(&value));
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->FrameRate(&value));
  EXPECT_EQ(0, vcm_->GetCurrentEncodingFrameRate());
  uint8_t config[16];
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->CodecConfigParameters(config, sizeof(config)));
  uint32_t rate = 1000000;
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->SetChannelParameters(rate, 0, 50));
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->EnablePSNRCalc(true));
  RawVideoType preferred = kVideoYUY2;
  bool answered = true;
  EXPECT_FALSE(vcm_->OnNegotiateColorFormatWithEncoder(kVideoI420, preferred, answered));
  EXPECT_FALSE(answered);
  EXPECT_EQ(kVideoCodecUnknown, vcm_->SendCodec());
  // A good registration brings an encoder back.
  const VideoCodec good = ProjectionCodec(kScreensharing, 20);
  // The external encoder and the transport are not registered again: both registrations outlast
  // the failed codec change.
  ASSERT_EQ(0, vcm_->RegisterSendCodec(&good, 1, 1200));
  EXPECT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
}

// From inside an encode (the encoded-picture and transport callbacks run
// there) the calls that would let the running encoder go are refused; the
// encoder stays and goes on encoding.
TEST_F(VideoCodingModuleTest, EncoderChangesFromInsideAnEncodeAreRefused) {
  RegisterEncoder();
  VideoCodec other = ProjectionCodec(kScreensharing, 20);
  other.qpMax = 40;  // would make a new encoder
  struct Attempt {
    const char* what;
    std::function<int32_t()> call;
  } attempts[] = {
      {"RegisterSendCodec", [&] { return vcm_->RegisterSendCodec(&other, 1, 1200); }},
      {"InitializeSender", [&] { return vcm_->InitializeSender(); }},
      {"RegisterExternalEncoder(null)", [&] { return vcm_->RegisterExternalEncoder(nullptr, kPayloadType, false); }},
  };
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.what);
    // Starts at a value that is not the expected status, so a hook that did not run would fail the
    // test.
    int32_t inside = 1;
    encoder_.during_encode = [&] { inside = attempt.call(); };
    SendFrames(1, 50);
    // The hook refers to locals of this loop pass, so it is removed before they go out of scope.
    encoder_.during_encode = nullptr;
    EXPECT_EQ(VCM_CODER_IN_USE, inside);
    const int before = transport_.pictures;
    // A further picture at the transport shows that the encoder is still registered and still
    // connected.
    SendFrames(1, 50);
    EXPECT_EQ(before + 1, transport_.pictures);
  }
  EXPECT_EQ(1, encoder_.init_calls);  // never re-made
  EXPECT_EQ(0, vcm_->RegisterSendCodec(&other, 1, 1200));  // outside an encode
}

// Checks that negotiation passes the encoder's answer through, that a switch reaches it as an
// option with value 1, and that an unknown adjust strategy is refused without changing the frame
// rate.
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

// The target is an in-out argument in bit/s: 5000000 comes back as 4000000, and the encoder gets
// 4000 kbps at its unchanged 20 fps.
TEST_F(VideoCodingModuleTest, ChannelParametersSetTheEncoderRates) {
  RegisterEncoder(kScreensharing, 20);
  encoder_.rates.clear();
  uint32_t rate = 5000000;
  EXPECT_EQ(0, vcm_->SetChannelParameters(rate, 0, 50));  // capped at the codec maximum
  EXPECT_EQ(4000000u, rate);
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
  // The last frame was reported at 100 ms, so the timeout falls in the final step with exactly
  // 3000 ms elapsed.
  RunProcess(3000);
  EXPECT_EQ(std::vector<int>({3000}), recorder.timeouts);
  // Another second without a frame must not report the same stall again; the count is checked
  // after the recovery.
  RunProcess(1000);
  vcm_->OnFrameDecoded();
  RunProcess(100);
  EXPECT_EQ(1u, recorder.timeouts.size());
  EXPECT_EQ(1, recorder.recoveries);
}

// The wait counts down from the 500 ms key-request period: 300 left after 200, and 0 when due.
// Process starts it afresh. The shorter periods of other jobs do not shorten the wait of this idle
// module.
TEST_F(VideoCodingModuleTest, NextProcessWithinHalfASecond) {
  EXPECT_EQ(500, vcm_->TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(200);
  EXPECT_EQ(300, vcm_->TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(300);
  EXPECT_EQ(0, vcm_->TimeUntilNextProcess());
  vcm_->Process();
  EXPECT_EQ(500, vcm_->TimeUntilNextProcess());
}

TEST_F(VideoCodingModuleTest, SendStatisticsEverySecond) {
  RegisterEncoder();
  RecordingSendStatistics stats;
  vcm_->RegisterSendStatisticsCallback(&stats);
  // All 11 go out as delta frames, since nothing asked for a key frame; the count below relies on
  // that.
  SendFrames(11, 100);  // 11 pictures of 5000 bytes over 1000 ms
  EXPECT_EQ(11, transport_.pictures);
  RunProcess(100);  // 1100 ms after creation: the job is due
  ASSERT_EQ(1u, stats.reports.size());
  // At 1100 ms the first picture has left the window: 10 over 1000 ms.
  EXPECT_EQ(400000u, stats.reports[0].bit_rate);  // 50000 x 8000 / 1000
  EXPECT_EQ(9u, stats.reports[0].frame_rate);     // 9 x 1000 / 1000
  VCMFrameCount count;
  vcm_->SentFrameCount(count);
  EXPECT_EQ(11u, count.numDeltaFrames);
  // By 2100 ms the last picture, sent at 1000 ms, has left the one-second window, so the rate
  // falls to 0.
  RunProcess(1000);
  ASSERT_EQ(2u, stats.reports.size());
  EXPECT_EQ(0u, stats.reports[1].bit_rate);
}

// The send report holds no lock of the module: a report that calls back into
// the engine (a channel deleted there waits for a delivery, whose encode takes
// the send lock on another thread) must not find that lock taken. Here a
// thread takes the send lock while the report runs, within 30 s.
TEST_F(VideoCodingModuleTest, SendReportHoldsNoLock) {
  RegisterEncoder();
  struct Report : VCMSendStatisticsCallback {
    int32_t SendStatistics(uint32_t, uint32_t) override {
      // Assigning to a thread that is still joinable would end the program, so later reports leave
      // it alone.
      if (other.joinable()) return 0;  // the first report only
      // A packaged task gives a future whose wait can time out and whose destructor does not
      // block, unlike one from std::async.
      std::packaged_task<void()> task([this] {
        uint32_t rate = 300000;
        (void)vcm->SetChannelParameters(rate, 0, 50);
      });
      std::future<void> done = task.get_future();
      other = std::thread(std::move(task));
      // If the lock were held, the wait would end after 30 s with false; the report would then
      // return and the thread could still finish, so the test fails instead of hanging.
      took_the_lock = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      return 0;
    }
    VideoCodingModule* vcm = nullptr;
    std::thread other;  // joined by the test, once no report runs
    bool took_the_lock = false;
  } report;
  report.vcm = vcm_.get();
  vcm_->RegisterSendStatisticsCallback(&report);
  RunProcess(1100);
  // Checked before join, which throws on a thread that was not started. The join has to come
  // before `report` is destroyed, as destroying a joinable thread ends the program.
  ASSERT_TRUE(report.other.joinable()) << "no send report";
  report.other.join();
  EXPECT_TRUE(report.took_the_lock);
}

// The whole network update: target, protection overhead, experience step and
// the encoder's new rates.
TEST_F(VideoCodingModuleTest, NetworkUpdateStepsTheEncoderThroughTheController) {
  RegisterEncoder(kScreensharing, 18);
  FixedProtection protection;
  RecordingQM qm;
  vcm_->RegisterProtectionCallback(&protection);
  vcm_->RegisterVideoQMCallback(&qm);
  ASSERT_EQ(0, vcm_->SetVideoProtection(kProtectionNackFEC, true));
  ASSERT_EQ(0, vcm_->SetAllowAdjustVideoExperience(true, false));
  ASSERT_EQ(0, vcm_->SetVideoAdjustStrategy(0));
  // 19 frames make 18 intervals of 55 ms, 990 ms in all, which measures as 18 fps.
  SendFrames(19, 55);  // 18 fps sent
  encoder_.rates.clear();

  protection.video_bps = 1500000;
  uint32_t rate = 2000000;
  ASSERT_EQ(0, vcm_->SetChannelParameters(rate, 0, 50));
  EXPECT_EQ(1583000u, rate);  // written back for the pacer and the RTP module
  ASSERT_EQ(1u, encoder_.rates.size());
  // The frame rate steps from 18 to 18 + (int)(25 / 18 + 0.5) = 19, and the granted 1500 kbps
  // scaled by 19 / 18 gives 1583.
  EXPECT_EQ(1583u, encoder_.rates[0].kbps);
  EXPECT_EQ(19u, encoder_.rates[0].fps);
  EXPECT_EQ(std::vector<uint32_t>({19}), qm.frame_rates);
  EXPECT_EQ(19, vcm_->GetCurrentEncodingFrameRate());

  protection.video_bps = 1200000;
  rate = 2000000;
  // With some loss reported and 1200 kbps granted, the encoder is set to 1170, less than the
  // grant.
  ASSERT_EQ(0, vcm_->SetChannelParameters(rate, 13, 50));
  EXPECT_EQ(1170u, encoder_.rates.back().kbps);
}

// After a CPU cut the controller has to step from the reduced rate and not from the codec's
// configured 20 fps.
TEST_F(VideoCodingModuleTest, CpuCutIsTheControllersNewStartingPoint) {
  RegisterEncoder(kScreensharing, 20);
  FixedProtection protection;
  RecordingQM qm;
  vcm_->RegisterProtectionCallback(&protection);
  vcm_->RegisterVideoQMCallback(&qm);
  vcm_->SetVideoProtection(kProtectionNackFEC, true);
  vcm_->SetAllowAdjustVideoExperience(true, false);
  vcm_->SetVideoAdjustStrategy(0);
  cpu_->load = 4.0f;
  // One full CPU period, hence a single cut from 20 to 16.
  RunProcess(2000);
  ASSERT_EQ(16, vcm_->GetCurrentEncodingFrameRate());
  cpu_->load = 0.0f;
  // 17 frames make 16 intervals of 62 ms, 992 ms in all, so the measured rate agrees with the cut
  // one.
  SendFrames(17, 62);  // 16 fps sent
  protection.video_bps = 1500000;
  uint32_t rate = 2000000;
  ASSERT_EQ(0, vcm_->SetChannelParameters(rate, 0, 50));
  // From 16 fps: 16 + (int)(25 / 16 + 0.5) = 18 (from 20 it would be 20).
  EXPECT_EQ(18, vcm_->GetCurrentEncodingFrameRate());
}

TEST_F(VideoCodingModuleTest, DebugRecordingWritesEachFrame) {
  RegisterEncoder();
  // The process id keeps test runs that share a temporary directory from writing the same file.
  const std::string path = testing::TempDir() + "vcm_debug_recording_" + std::to_string(getpid()) + ".yuv";
  ASSERT_EQ(0, vcm_->StartDebugRecording(path.c_str()));
  SendFrames(2, 50);
  ASSERT_EQ(0, vcm_->StopDebugRecording());
  FILE* file = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, file);
  fseek(file, 0, SEEK_END);
  // I420 takes one and a half bytes per pixel: 64 x 36 x 3 / 2 = 3456 bytes a frame, 6912 for two.
  // Recording is stopped before the file is measured, so that buffered data has been written.
  EXPECT_EQ(2 * 64 * 36 * 3 / 2, ftell(file));
  fclose(file);
  remove(path.c_str());
  EXPECT_EQ(VCM_GENERAL_ERROR, vcm_->StartDebugRecording("/nonexistent-dir/x.yuv"));
}

// Outside an encode InitializeSender succeeds and returns the send side to its unregistered state,
// so a codec has to be registered again before frames are accepted.
TEST_F(VideoCodingModuleTest, InitializeSenderForgetsTheEncoder) {
  RegisterEncoder();
  ASSERT_EQ(20, vcm_->GetCurrentEncodingFrameRate());
  EXPECT_EQ(kVideoCodecOpenH264, vcm_->SendCodec());
  ASSERT_EQ(0, vcm_->InitializeSender());
  EXPECT_EQ(0, vcm_->GetCurrentEncodingFrameRate());
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  VideoCodec codec;
  EXPECT_EQ(VCM_UNINITIALIZED, vcm_->SendCodec(&codec));
}

}  // namespace
}  // namespace webrtc
