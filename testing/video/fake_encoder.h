// Test-only: a recording VideoEncoder for the coding-module tests: counts
// calls, answers as told and emits one picture per Encode. One thread.
#ifndef TESTING_VIDEO_FAKE_ENCODER_H_
#define TESTING_VIDEO_FAKE_ENCODER_H_

#include <vector>

#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"

namespace testing_video {

// The test steers the answers through the public fields and reads the recorded calls from them.
// Encode works synchronously: the registered callback runs before it returns, so a callback must
// be registered first.
class FakeEncoder : public webrtc::VideoEncoder {
 public:
  int32_t InitEncode(const webrtc::VideoCodec* settings, int32_t cores, uint32_t max_payload) override {
    ++init_calls;
    last_settings = *settings;
    return init_result;
  }
  // Proposes I420 whatever is offered, and returns true only if the offer was already I420.
  bool NegotiateColorFormat(webrtc::RawVideoType offered, webrtc::RawVideoType& preferred, bool& answered) override {
    answered = true;
    preferred = webrtc::kVideoI420;
    return offered == webrtc::kVideoI420;
  }
  int32_t Encode(const webrtc::IRawVideoFrame& frame, const webrtc::CodecSpecificInfo*,
                 const std::vector<webrtc::VideoFrameType>* types) override {
    // A null list is recorded as empty, so types from an earlier call do not linger. This happens
    // even when no callback is registered and Encode returns -7.
    last_types = types ? *types : std::vector<webrtc::VideoFrameType>();
    if (callback == nullptr) return -7;
    webrtc::EncodedImage image(payload, sizeof(payload), sizeof(payload));
    // The emitted type comes from next_type, not from the requested types; a test that wants a
    // delta frame must set it. Size and times are taken from the input frame.
    image._frameType = next_type;
    image._encodedWidth = static_cast<uint32_t>(frame.width());
    image._encodedHeight = static_cast<uint32_t>(frame.height());
    image._timeStamp = frame.timestamp();
    image.capture_time_ms_ = frame.render_time_ms();
    webrtc::CodecSpecificInfo info;
    info.codecType = info_type;
    // The callback's result becomes the result of Encode. With give_info false the callback gets a
    // null codec info, which lets a test cover that case.
    return callback->Encoded(image, give_info ? &info : nullptr, nullptr);
  }
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override {
    ++release_calls;
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t kbit, uint32_t fps) override {
    last_rate_kbit = kbit;
    return rates_result;
  }
  int32_t SetOption(webrtc::EncoderOption option, void* value) override {
    last_option = option;
    return 0;
  }

  int init_calls = 0;
  int release_calls = 0;
  int32_t init_result = 0;
  int32_t rates_result = 0;
  uint32_t last_rate_kbit = 0;
  // Stays -1 until SetOption is called; the option's value is not kept.
  int last_option = -1;
  webrtc::VideoCodec last_settings{};
  std::vector<webrtc::VideoFrameType> last_types;
  webrtc::EncodedImageCallback* callback = nullptr;
  webrtc::VideoFrameType next_type = webrtc::kKeyFrame;
  webrtc::VideoCodecType info_type = webrtc::kVideoCodecH264;
  bool give_info = true;
  // Each encoded picture carries these same six bytes, whatever the frame contains.
  uint8_t payload[6] = {0, 0, 0, 1, 0x65, 0x88};
};

}  // namespace testing_video

#endif  // TESTING_VIDEO_FAKE_ENCODER_H_
