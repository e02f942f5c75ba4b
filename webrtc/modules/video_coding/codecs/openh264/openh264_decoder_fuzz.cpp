// Arbitrary bytes as access units for the OpenH264 decoder wrapper. The first
// byte picks the frame type and completeness; one decoder lives across inputs
// so that states after earlier pictures are reached too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "webrtc/modules/video_coding/codecs/openh264/openh264_decoder.h"

namespace {

class Sink : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(webrtc::I420VideoFrame& image) override { return image.width() > 0 ? 0 : -1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sink sink;
  static webrtc::Openh264DecoderImpl* decoder = [] {
    auto* d = new webrtc::Openh264DecoderImpl();
    webrtc::VideoCodec settings;
    webrtc::ClearVideoCodec(&settings);
    settings.codecType = webrtc::kVideoCodecOpenH264;
    d->InitDecode(&settings, 1);
    d->RegisterDecodeCompleteCallback(&sink);
    return d;
  }();
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  webrtc::EncodedImage image(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()),
                             static_cast<uint32_t>(bytes.size()));
  image._frameType = (data[0] & 1) ? webrtc::kKeyFrame : webrtc::kDeltaFrame;
  image._completeFrame = (data[0] & 2) != 0;
  image._encodedWidth = (data[0] & 4) ? 64 : 0;
  image._encodedHeight = (data[0] & 4) ? 48 : 0;
  decoder->Decode(image, (data[0] & 8) != 0, nullptr);
  return 0;
}
