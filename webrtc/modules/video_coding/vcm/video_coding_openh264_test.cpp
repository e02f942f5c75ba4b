// The coding module driving the real OpenH264 encoder that the codec
// database creates for the projection codec.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/modules/video_coding/packetization_callback.h"
#include "webrtc/modules/video_coding/vcm/video_coding_impl.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/cpu_sampler.h"

namespace webrtc {
namespace {

// Runs the module's send path with a real encoder, a simulated clock and an idle CPU sampler, so
// its timing input is set by the test. Raw pictures go in through AddVideoFrame, and
// PictureRecorder, registered as the transport callback, collects what comes out. The test then
// checks the recorded order: a key frame first, delta frames after it, and another key frame once
// one is requested.
class PictureRecorder : public VCMPacketizationCallback {
 public:
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t, int64_t,
                   const uint8_t* data, uint32_t size, const RTPFragmentationHeader*,
                   const RTPVideoHeader* header) override {
    Picture p;
    p.type = frame_type;
    p.payload_type = payload_type;
    // The bytes are copied because the checks read them after this call has returned.
    p.bytes.assign(data, data + size);
    p.width = header != nullptr ? header->width : 0;
    pictures.push_back(p);
    return 0;
  }
  struct Picture {
    FrameType type;
    uint8_t payload_type;
    std::vector<uint8_t> bytes;
    int width;
  };
  std::vector<Picture> pictures;
};

class IdleCpu : public CpuSampler {
 public:
  int Init() override { return 0; }
  float GetSystemLoad() override { return 0.0f; }
  int GetMaxCpus() override { return 1; }
};

TEST(VideoCodingOpenH264Test, EncodesKeyFrameFirstAndOnRequest) {
  SimulatedClock clock(1000 * 1000);
  VideoCodingModuleImpl vcm(1, &clock, std::make_unique<IdleCpu>());
  VideoCodec codec;
  ASSERT_TRUE(VCMCodecDataBase::Codec(kVideoCodecOpenH264, &codec));
  codec.width = 320;
  codec.height = 180;
  codec.maxFramerate = 15;
  codec.startBitrate = 300;
  codec.minBitrate = 100;
  codec.maxBitrate = 1000;
  codec.numberOfSimulcastStreams = 1;
  codec.mode = kScreensharing;
  codec.implType = kVideoCodecImplDesktop;
  ASSERT_EQ(0, vcm.RegisterSendCodec(&codec, 1, 1200));
  PictureRecorder recorder;
  ASSERT_EQ(0, vcm.RegisterTransportCallback(&recorder));
  EXPECT_EQ(15, vcm.GetCurrentEncodingFrameRate());

  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(320, 180, 320, 160, 160));
  auto send = [&](int index) {
    // Each picture is flat but brighter than the one before: indexes 0 to 3 give luma 16, 24, 32
    // and 40, and index 5 gives 56.
    memset(frame.buffer(kYPlane), 16 + index * 8, 320 * 180);
    memset(frame.buffer(kUPlane), 128, 160 * 90);
    memset(frame.buffer(kVPlane), 128, 160 * 90);
    // A 66 ms step matches the configured 15 frames per second, and at 90 ticks per millisecond
    // moves the timestamp on by 5940.
    clock.AdvanceTimeMilliseconds(66);
    frame.set_timestamp(static_cast<uint32_t>(clock.TimeInMilliseconds() * 90));
    frame.set_render_time_ms(clock.TimeInMilliseconds());
    return vcm.AddVideoFrame(frame, nullptr, nullptr);
  };
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, send(i));
  // Only one picture is required, not four, so the test does not depend on an output for each
  // input.
  ASSERT_FALSE(recorder.pictures.empty());
  const PictureRecorder::Picture& first = recorder.pictures.front();
  EXPECT_EQ(kVideoFrameKey, first.type);
  EXPECT_EQ(125, first.payload_type);
  ASSERT_GE(first.bytes.size(), 4u);
  EXPECT_EQ(0, memcmp(first.bytes.data(), "\0\0\0\1", 4));  // Annex-B
  for (size_t i = 1; i < recorder.pictures.size(); ++i) {
    EXPECT_EQ(kVideoFrameDelta, recorder.pictures[i].type) << i;
  }

  // The count before the request is also the index of the first picture recorded after it.
  const size_t before = recorder.pictures.size();
  ASSERT_EQ(0, vcm.IntraFrameRequest(0));
  ASSERT_EQ(0, send(5));
  ASSERT_GT(recorder.pictures.size(), before);
  EXPECT_EQ(kVideoFrameKey, recorder.pictures[before].type);
}

}  // namespace
}  // namespace webrtc
