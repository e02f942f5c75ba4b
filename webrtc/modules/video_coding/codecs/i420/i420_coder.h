// The raw "coder" of codec type 1 (payload name "I420"): the encoder hands
// each I420 frame on as one packed picture (Y rows, then U, then V; every
// picture a key frame) and the decoder turns such a picture back into a
// frame. One thread at a time; the delivered buffer stays valid until the
// next Encode. Results: 0, -1, -4, -7.
#ifndef WEBRTC_MODULES_VIDEO_CODING_CODECS_I420_I420_CODER_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODECS_I420_I420_CODER_H_

#include <vector>

#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"

namespace webrtc {

class I420Encoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size) override;
  bool NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) override;
  int32_t Encode(const IRawVideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }

 private:
  bool initialized_ = false;
  EncodedImageCallback* callback_ = nullptr;
  std::vector<uint8_t> buffer_;
};

class I420Decoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info = nullptr, int64_t render_time_ms = -1) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t RegisterVideoSizeChangeCallback(VideoSizeChangeCallback*) override { return 0; }
  int32_t Release() override;
  int32_t Reset() override { return initialized_ ? 0 : -7; }

 private:
  bool initialized_ = false;
  int width_ = 0;
  int height_ = 0;
  DecodedImageCallback* callback_ = nullptr;
  I420VideoFrame decoded_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODECS_I420_I420_CODER_H_
