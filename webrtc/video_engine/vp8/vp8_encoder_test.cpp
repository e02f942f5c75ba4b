/*
 * Runs the VP8 encoder against libvpx's own decoder to show that its output is a valid stream.
 * Generated screen pictures go into Encode, whose callback is a sink that decodes each one at once
 * and records its frame type and size. The test then checks the key frames, the decoded count and
 * the picture size, and ends with the refusals for a wrong frame size and a released encoder.
 */
#include "webrtc/video_engine/vp8/vp8_encoder.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <memory>

#include "testing/video/screen_content.h"

namespace webrtc {
namespace {

// Decodes every picture with libvpx's own decoder.
class DecodingSink : public EncodedImageCallback {
 public:
  DecodingSink() { vpx_codec_dec_init(&decoder_, vpx_codec_vp8_dx(), nullptr, 0); }
  ~DecodingSink() override { vpx_codec_destroy(&decoder_); }
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader*) override {
    EXPECT_EQ(kVideoCodecVP8, info->codecType);
    keys.push_back(image._frameType == kKeyFrame);
    // Encode does not look at the callback's result, so a decoding failure shows up in the test as
    // a decoded count that is too low.
    if (vpx_codec_decode(&decoder_, image._buffer, image._length, nullptr, 0) != VPX_CODEC_OK) return -1;
    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t* img = vpx_codec_get_frame(&decoder_, &iter)) {
      ++decoded;
      width = img->d_w;
      height = img->d_h;
    }
    return 0;
  }
  // One entry per delivered picture, in encoding order, so the index equals the loop counter as
  // long as no picture is skipped.
  std::vector<bool> keys;
  int decoded = 0;
  unsigned width = 0, height = 0;

 private:
  vpx_codec_ctx_t decoder_;
};

TEST(Vp8EncoderTest, EncodesDecodableStreamAndKeyFramesOnRequest) {
  std::unique_ptr<Vp8Encoder> encoder(Vp8Encoder::Create());
  VideoCodec codec;
  ClearVideoCodec(&codec);
  codec.codecType = kVideoCodecVP8;
  codec.width = 320;
  codec.height = 180;
  codec.startBitrate = 300;
  codec.maxFramerate = 30;
  DecodingSink sink;
  ASSERT_EQ(0, encoder->RegisterEncodeCompleteCallback(&sink));
  ASSERT_EQ(0, encoder->InitEncode(&codec, 1, 1200));
  // Starts as a format the encoder never prefers, so the later check proves that
  // NegotiateColorFormat wrote it.
  RawVideoType preferred = kVideoNV21;
  bool answered = false;
  EXPECT_TRUE(encoder->NegotiateColorFormat(kVideoI420, preferred, answered));
  EXPECT_FALSE(encoder->NegotiateColorFormat(kVideoNV12, preferred, answered));
  EXPECT_EQ(kVideoI420, preferred);

  testing_video::ScreenContent content(320, 180, testing_video::ScreenMotion::kMovingWindow);
  I420VideoFrame frame;
  for (int i = 0; i < 10; ++i) {
    content.Fill(i, &frame);
    // Steps of 3000 on the 90 kHz clock give 30 pictures per second, matching maxFramerate.
    frame.set_timestamp(3000u * i);
    // Only picture 6 asks for a key frame. Picture 0 asks for a delta frame and must still come
    // out as a key frame, as nothing precedes it.
    std::vector<VideoFrameType> types(1, i == 6 ? kKeyFrame : kDeltaFrame);
    ASSERT_EQ(0, encoder->Encode(frame, nullptr, &types));
  }
  // Also requires that the rate control skipped nothing, because a skipped picture never reaches
  // the sink.
  ASSERT_EQ(10u, sink.keys.size());
  EXPECT_TRUE(sink.keys[0]);
  EXPECT_FALSE(sink.keys[1]);
  EXPECT_TRUE(sink.keys[6]);
  EXPECT_EQ(10, sink.decoded);
  EXPECT_EQ(320u, sink.width);
  EXPECT_EQ(180u, sink.height);
  EXPECT_EQ(0, encoder->SetRates(200, 30));

  I420VideoFrame wrong;
  testing_video::ScreenContent other(160, 90, testing_video::ScreenMotion::kStaticTextBlinkingCaret);
  other.Fill(0, &wrong);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, encoder->Encode(wrong, nullptr, nullptr));
  encoder->Release();
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder->Encode(frame, nullptr, nullptr));
}

}  // namespace
}  // namespace webrtc
