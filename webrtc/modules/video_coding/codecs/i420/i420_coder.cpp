/*
 * Passes I420 pictures through uncompressed. Encode() packs a frame's planes into one contiguous
 * buffer and Decode() unpacks such a buffer into a frame, each handing its result to the
 * registered callback before it returns. Both need a successful init and a callback first, in
 * either order; Release() undoes only the init.
 */
#include "webrtc/modules/video_coding/codecs/i420/i420_coder.h"

#include "webrtc/common_video/webrtc_libyuv.h"

namespace webrtc {

int32_t I420Encoder::InitEncode(const VideoCodec* settings, int32_t, uint32_t) {
  if (settings == nullptr || settings->width == 0 || settings->height == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  initialized_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

// I420 is preferred whatever was offered, and the result tells whether the offer already matched.
bool I420Encoder::NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) {
  answered = true;
  preferred = kVideoI420;
  return offered == kVideoI420;
}

int32_t I420Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t I420Encoder::Encode(const IRawVideoFrame& frame, const CodecSpecificInfo*,
                            const std::vector<VideoFrameType>* frame_types) {
  if (!initialized_ || callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // Only the first entry counts; a skipped frame succeeds without a callback.
  if (frame_types != nullptr && !frame_types->empty() && (*frame_types)[0] == kSkipFrame) {
    return WEBRTC_VIDEO_CODEC_OK;
  }
  if (frame.raw_video_type() != kVideoI420 || frame.IsZeroSize()) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // A 5x3 frame takes 15 luma bytes plus two 3x2 chroma planes, 27 in all, as odd sizes round up.
  const int size = CalcBufferSize(kI420, frame.width(), frame.height());
  if (size <= 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  buffer_.resize(static_cast<size_t>(size));
  if (ExtractBuffer(frame, buffer_.size(), buffer_.data()) != size) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // The image borrows buffer_, so a receiver must copy the bytes it wants to keep: the next
  // Encode() overwrites them.
  EncodedImage image(buffer_.data(), static_cast<uint32_t>(size), static_cast<uint32_t>(size));
  image._encodedWidth = static_cast<uint32_t>(frame.width());
  image._encodedHeight = static_cast<uint32_t>(frame.height());
  image._timeStamp = frame.timestamp();
  image.capture_time_ms_ = frame.render_time_ms();
  // No frame depends on another, so each one is a key frame and key-frame requests need no
  // handling.
  image._frameType = kKeyFrame;
  image._completeFrame = true;
  callback_->Encoded(image, nullptr, nullptr);
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t I420Encoder::Release() {
  initialized_ = false;
  buffer_.clear();
  buffer_.shrink_to_fit();
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t I420Decoder::InitDecode(const VideoCodec* settings, int32_t) {
  if (settings == nullptr) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  width_ = settings->width;
  height_ = settings->height;
  initialized_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t I420Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t I420Decoder::Decode(const EncodedImage& input_image, bool, const RTPFragmentationHeader*,
                            const CodecSpecificInfo*, int64_t) {
  if (!initialized_ || callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // Width and height fall back separately to the InitDecode() values when the image carries 0.
  const int w = input_image._encodedWidth ? static_cast<int>(input_image._encodedWidth) : width_;
  const int h = input_image._encodedHeight ? static_cast<int>(input_image._encodedHeight) : height_;
  const int size = CalcBufferSize(kI420, w, h);
  // The picture must be exactly what its size says: these bytes come from
  // the network.
  if (input_image._buffer == nullptr || w < 1 || h < 1 || size <= 0 ||
      input_image._length != static_cast<uint32_t>(size)) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Chroma strides round up: w = 5 gives strides of 5, 3 and 3.
  if (decoded_.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2) < 0) return WEBRTC_VIDEO_CODEC_ERROR;
  if (ConvertToI420(kI420, input_image._buffer, 0, 0, w, h, input_image._length, kRotateNone, &decoded_) < 0) {
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  decoded_.set_timestamp(input_image._timeStamp);
  callback_->Decoded(decoded_);
  return WEBRTC_VIDEO_CODEC_OK;
}

// The size and callback stay, so InitDecode() alone makes the decoder usable again.
int32_t I420Decoder::Release() {
  initialized_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
