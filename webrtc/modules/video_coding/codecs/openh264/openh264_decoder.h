// H.264 decoder over the OpenH264 library, matching Openh264EncoderImpl. It
// takes whole Annex-B access units and hands each decoded picture to the
// callback as an I420VideoFrame. While a key frame is required, delta
// pictures are refused. Every entry point takes the instance's recursive
// lock; the callback runs with it held. Results: 0, -1, -4, -7.
#ifndef WEBRTC_MODULES_VIDEO_CODING_CODECS_OPENH264_OPENH264_DECODER_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODECS_OPENH264_OPENH264_DECODER_H_

#include <memory>

#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

class ISVCDecoder;

namespace webrtc {

class Openh264Decoder : public VideoDecoder {
 public:
  static Openh264Decoder* Create();  // the caller owns it
  ~Openh264Decoder() override = default;
};

class Openh264DecoderImpl : public Openh264Decoder {
 public:
  Openh264DecoderImpl();
  ~Openh264DecoderImpl() override;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info = nullptr, int64_t render_time_ms = -1) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t RegisterVideoSizeChangeCallback(VideoSizeChangeCallback*) override { return 0; }
  int32_t Release() override;
  int32_t Reset() override;

 private:
  int32_t InitDecodeLocked(const VideoCodec* settings);
  void ReleaseLocked();
  // Copies a finished library picture into decoded_image_; false when the
  // library reports a layout we cannot read.
  bool TakePicture(unsigned char* const planes[3], int width, int height, int stride_y, int stride_uv);

  std::unique_ptr<CriticalSectionWrapper> lock_;
  I420VideoFrame decoded_image_;
  DecodedImageCallback* callback_ = nullptr;
  bool initialized_ = false;
  bool key_frame_required_ = true;
  ISVCDecoder* decoder_ = nullptr;
  VideoCodec codec_;
  int propagation_cnt_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODECS_OPENH264_OPENH264_DECODER_H_
