/*
 * Sends one 7 x 5 frame through the I420 encoder and decoder and checks that the picture comes
 * back unchanged, then that a shortened picture is refused. One Capture object receives both
 * callbacks, so the decoder's input is the copy it took of the encoder's output.
 */
#include "webrtc/modules/video_coding/codecs/i420/i420_coder.h"

#include <gtest/gtest.h>

#include <vector>

#include "webrtc/common_video/webrtc_libyuv.h"

namespace webrtc {
namespace {

// Copies what it is handed, since the encoder's buffer may be overwritten by the next Encode.
struct Capture : EncodedImageCallback, DecodedImageCallback {
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    bytes.assign(image._buffer, image._buffer + image._length);
    type = image._frameType;
    width = image._encodedWidth;
    height = image._encodedHeight;
    return 0;
  }
  int32_t Decoded(I420VideoFrame& frame) override {
    decoded.CopyFrame(frame);
    return 0;
  }
  std::vector<uint8_t> bytes;
  VideoFrameType type = kDeltaFrame;
  uint32_t width = 0, height = 0;
  I420VideoFrame decoded;
};

TEST(I420CoderTest, RoundTripAndRefusals) {
  VideoCodec settings;
  ClearVideoCodec(&settings);
  settings.width = 7;
  settings.height = 5;
  I420Encoder encoder;
  I420Decoder decoder;
  Capture capture;
  I420VideoFrame frame;
  // Odd sizes and a luma stride wider than the picture bring in chroma rounding, (7 + 1) / 2 = 4
  // by (5 + 1) / 2 = 3, and row padding that must be dropped.
  ASSERT_EQ(0, frame.CreateEmptyFrame(7, 5, 8, 4, 4));
  for (int i = 0; i < frame.allocated_size(kYPlane); ++i) frame.buffer(kYPlane)[i] = static_cast<uint8_t>(i * 3);
  for (int i = 0; i < frame.allocated_size(kUPlane); ++i) frame.buffer(kUPlane)[i] = static_cast<uint8_t>(i + 50);
  for (int i = 0; i < frame.allocated_size(kVPlane); ++i) frame.buffer(kVPlane)[i] = static_cast<uint8_t>(i + 90);
  frame.set_timestamp(42);

  EXPECT_EQ(-7, encoder.Encode(frame, nullptr, nullptr));
  ASSERT_EQ(0, encoder.InitEncode(&settings, 1, 1440));
  ASSERT_EQ(0, encoder.RegisterEncodeCompleteCallback(&capture));
  ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  // The packed size holds no padding: 7 * 5 + 2 * (4 * 3) = 59 bytes.
  EXPECT_EQ(static_cast<size_t>(CalcBufferSize(kI420, 7, 5)), capture.bytes.size());
  EXPECT_EQ(kKeyFrame, capture.type);

  ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  ASSERT_EQ(0, decoder.RegisterDecodeCompleteCallback(&capture));
  EncodedImage image(capture.bytes.data(), static_cast<uint32_t>(capture.bytes.size()),
                     static_cast<uint32_t>(capture.bytes.size()));
  image._encodedWidth = 7;
  image._encodedHeight = 5;
  image._timeStamp = 42;
  ASSERT_EQ(0, decoder.Decode(image, false, nullptr));
  // Nothing is lost in packing, so an exact match is expected: 48.0 is the ceiling I420PSNR gives
  // for identical pictures.
  EXPECT_EQ(48.0, I420PSNR(&frame, &capture.decoded));
  EXPECT_EQ(42u, capture.decoded.timestamp());

  image._length -= 1;  // a short picture is refused, not over-read
  EXPECT_EQ(-4, decoder.Decode(image, false, nullptr));
}

}  // namespace
}  // namespace webrtc
