/*
 * Acts as both the capture device and its encoder: GetEncodeInterface hands out this same object.
 * Start and encoder calls only store their arguments in public fields and return 0, so a test can
 * read them afterwards. Coded pictures enter through Push, independently of those calls.
 */
#include "testing/video/encoding_capture_device.h"

namespace testing_video {

EncodingCaptureDevice::EncodingCaptureDevice(webrtc::Clock* clock) : VideoCaptureImpl(5, clock) { AddRef(); }

webrtc::VideoCaptureEncodeInterface* EncodingCaptureDevice::GetEncodeInterface(const webrtc::VideoCodec&) {
  return encodes ? this : nullptr;
}

int32_t EncodingCaptureDevice::StartCapture(const webrtc::VideoCaptureCapability& capability, void* opaque) {
  started_with = capability;
  started_opaque = opaque;
  return 0;
}

int32_t EncodingCaptureDevice::ConfigureEncoder(const webrtc::VideoCodec& codec, uint32_t max_payload_size) {
  // Codec types accumulate here, as frame types do in asked; the other records keep just the
  // latest call.
  configured.push_back(codec.codecType);
  last_payload_size = max_payload_size;
  return 0;
}

int32_t EncodingCaptureDevice::SetRates(int32_t new_bitrate_kbit, int32_t frame_rate) {
  rates = {new_bitrate_kbit, frame_rate};
  return 0;
}

int32_t EncodingCaptureDevice::SetChannelParameters(uint32_t packet_loss, int rtt) {
  channel = {static_cast<int>(packet_loss), rtt};
  return 0;
}

int32_t EncodingCaptureDevice::EncodeFrameType(webrtc::FrameType type) {
  asked.push_back(type);
  return 0;
}

int32_t EncodingCaptureDevice::Push(const std::vector<uint8_t>& bytes, webrtc::VideoCodecType codec_type, int width,
                                    int height) {
  webrtc::VideoCaptureCapability capability;
  capability.codecType = codec_type;
  // The const_cast only fits the parameter type of IncomingFrame. The capability carries nothing
  // but the codec type, as the size is passed separately.
  return IncomingFrame(const_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), width, height,
                       capability);
}

}  // namespace testing_video
