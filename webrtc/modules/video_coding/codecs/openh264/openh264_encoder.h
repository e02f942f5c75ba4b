// H.264 encoder over the OpenH264 library (Debian's 2.3.1). Configured from
// the VideoCodec record, it follows rate and frame-rate changes and frame
// size changes without re-initialising, forces key frames on request and
// hands each picture to the callback as one Annex-B access unit (start codes
// included, no fragmentation header). Every entry point takes the instance's
// recursive lock; the callback runs with it held, on the encoding thread
// ("ViECaptureThread"). The delivered buffer stays valid until the next
// Encode. Results: 0, -1 error, -4 bad parameter, -7 not initialised.
#ifndef WEBRTC_MODULES_VIDEO_CODING_CODECS_OPENH264_OPENH264_ENCODER_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODECS_OPENH264_OPENH264_ENCODER_H_

#include <memory>

#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

class ISVCEncoder;
struct TagEncParamExt;

namespace webrtc {

class Openh264Encoder : public VideoEncoder {
 public:
  static Openh264Encoder* Create();  // the caller owns it
  ~Openh264Encoder() override = default;
};

// Where an encoder gets its library instance. Without one the encoder calls
// the library's WelsCreateSVCEncoder and WelsDestroySVCEncoder; a test gives
// one that wraps the library's instance to see what the encoder asks of it.
class Openh264EncoderSource {
 public:
  virtual ~Openh264EncoderSource() = default;
  virtual int Create(ISVCEncoder** encoder) = 0;  // 0 on success
  virtual void Destroy(ISVCEncoder* encoder) = 0;
};

class Openh264EncoderImpl : public Openh264Encoder {
 public:
  // `source` (null: the library itself) must outlive this encoder.
  explicit Openh264EncoderImpl(Openh264EncoderSource* source = nullptr);
  ~Openh264EncoderImpl() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size) override;
  bool NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) override;
  int32_t Encode(const IRawVideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packet_loss, int rtt) override { return 0; }
  // -1 when the library refuses the change. What the library took is
  // recorded: when the frame-rate option goes through and the bitrate option
  // then fails, the new frame rate is recorded (and is in force) while the
  // target bitrate keeps its old value; a refused frame-rate option records
  // nothing.
  int32_t SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) override;
  // Option 0 keeps the PSNR switch; this library release has no such option,
  // so it goes no further. Other options are ignored.
  int32_t SetOption(EncoderOption option, void* value) override;

  // The settings in force (size, target bit rate, frame rate) for tests.
  VideoCodec SettingsForTesting() const;

 private:
  void ReleaseLocked();
  bool EnsureOutputCapacity(uint32_t bytes);

  Openh264EncoderSource* const source_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  EncodedImage encoded_image_;
  EncodedImageCallback* callback_ = nullptr;
  VideoCodec codec_;
  bool initialized_ = false;
  int32_t psnr_switch_ = 0;
  ISVCEncoder* encoder_ = nullptr;
  TagEncParamExt* params_ = nullptr;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODECS_OPENH264_OPENH264_ENCODER_H_
