// A stand-in for a capture device that encodes by itself (the engine
// capturer's encoder-capture path): it offers its own encoder for every codec
// and records what that encoder is asked; Push hands in one coded picture the
// way such a device would. No threads; created with one reference (release
// it with Release()). `clock` must outlive it.
#ifndef TESTING_VIDEO_ENCODING_CAPTURE_DEVICE_H_
#define TESTING_VIDEO_ENCODING_CAPTURE_DEVICE_H_

#include <utility>
#include <vector>

#include "webrtc/modules/video_capture/video_capture_impl.h"

namespace testing_video {

class EncodingCaptureDevice : public webrtc::videocapturemodule::VideoCaptureImpl,
                              public webrtc::VideoCaptureEncodeInterface {
 public:
  explicit EncodingCaptureDevice(webrtc::Clock* clock);

  // Null when `encodes` is false.
  webrtc::VideoCaptureEncodeInterface* GetEncodeInterface(const webrtc::VideoCodec& codec) override;
  int32_t StartCapture(const webrtc::VideoCaptureCapability& capability, void* opaque) override;

  int32_t ConfigureEncoder(const webrtc::VideoCodec& codec, uint32_t max_payload_size) override;
  int32_t SetRates(int32_t new_bitrate_kbit, int32_t frame_rate) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int rtt) override;
  int32_t EncodeFrameType(webrtc::FrameType type) override;

  // One coded picture of `codec_type` and the given size, through the
  // device's external input: the capture module's result.
  int32_t Push(const std::vector<uint8_t>& bytes, webrtc::VideoCodecType codec_type, int width, int height);

  bool encodes = true;
  webrtc::VideoCaptureCapability started_with;
  void* started_opaque = nullptr;
  std::vector<webrtc::VideoCodecType> configured;  // codec type of each ConfigureEncoder
  uint32_t last_payload_size = 0;
  std::pair<int32_t, int32_t> rates{0, 0};
  std::pair<int, int> channel{0, 0};
  std::vector<webrtc::FrameType> asked;  // EncodeFrameType calls
};

}  // namespace testing_video

#endif  // TESTING_VIDEO_ENCODING_CAPTURE_DEVICE_H_
