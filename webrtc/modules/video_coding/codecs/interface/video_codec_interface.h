// Encoder and decoder interfaces of the video coding module and the records
// they exchange. An encoder is driven by one thread at a time (the coding
// module calls it under its send lock); it returns each picture through the
// registered EncodedImageCallback on the encoding thread, and the image's
// buffer stays valid only until the next Encode. Result codes below.
#ifndef WEBRTC_MODULES_VIDEO_CODING_CODECS_INTERFACE_VIDEO_CODEC_INTERFACE_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODECS_INTERFACE_VIDEO_CODEC_INTERFACE_H_

#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/raw_video_frame.h"
#include "webrtc/modules/interface/module_common_types.h"

namespace webrtc {

#define WEBRTC_VIDEO_CODEC_OK 0
#define WEBRTC_VIDEO_CODEC_ERROR -1
#define WEBRTC_VIDEO_CODEC_MEMORY -3
#define WEBRTC_VIDEO_CODEC_ERR_PARAMETER -4
#define WEBRTC_VIDEO_CODEC_ERR_SIZE -5
#define WEBRTC_VIDEO_CODEC_TIMEOUT -6
#define WEBRTC_VIDEO_CODEC_UNINITIALIZED -7

// Frame kinds as encoders see them.
enum VideoFrameType {
  kKeyFrame = 0,
  kDeltaFrame = 1,
  kGoldenFrame = 2,
  kAltRefFrame = 3,
  kSkipFrame = 4
};

// Switches passed with VideoEncoder::SetOption; the value points to an
// int32 switch.
enum EncoderOption {
  kEncoderOptionPsnr = 0,
  kEncoderOptionDumpYuv = 2,
  kEncoderOptionDumpBitstream = 3
};

// One encoded picture. The buffer belongs to the encoder.
class EncodedImage {
 public:
  EncodedImage() = default;
  EncodedImage(uint8_t* buffer, uint32_t length, uint32_t size) : _buffer(buffer), _length(length), _size(size) {}

  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  uint32_t _timeStamp = 0;  // 90 kHz RTP timestamp
  int64_t capture_time_ms_ = 0;
  VideoFrameType _frameType = kDeltaFrame;
  uint8_t* _buffer = nullptr;
  uint32_t _length = 0;  // bytes in use
  uint32_t _size = 0;    // capacity
  bool _completeFrame = false;
};

struct CodecSpecificInfoVP8 {
  bool hasReceivedSLI;
  uint8_t pictureIdSLI;
  bool hasReceivedRPSI;
  uint64_t pictureIdRPSI;
  int16_t pictureId;  // -1: none
  bool nonReference;
  uint8_t simulcastIdx;
  uint8_t temporalIdx;
  bool layerSync;
  int tl0PicIdx;  // -1: none
  int8_t keyIdx;  // -1: none
};

union CodecSpecificInfoUnion {
  CodecSpecificInfoVP8 VP8;
};

// What the encoder tells the RTP side about a picture. H.264 output carries
// codec type kVideoCodecH264 and no block.
struct CodecSpecificInfo {
  VideoCodecType codecType = kVideoCodecUnknown;
  CodecSpecificInfoUnion codecSpecific{};
};

class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() = default;
  // `fragmentation` may be null (the H.264 encoder gives none).
  virtual int32_t Encoded(EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                          const RTPFragmentationHeader* fragmentation) = 0;
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  virtual int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                             uint32_t max_payload_size) = 0;
  // Sets `answered`, puts the layout the encoder prefers into `preferred`
  // and returns true when it takes `offered` as it is.
  virtual bool NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) = 0;
  // `frame_types`: optional, one entry per stream; only the first counts.
  virtual int32_t Encode(const IRawVideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                         const std::vector<VideoFrameType>* frame_types) = 0;
  // `callback` must outlive the encoder's use of it (until replaced or Release).
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t SetChannelParameters(uint32_t packet_loss, int rtt) = 0;
  virtual int32_t SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) = 0;
  virtual int32_t SetPeriodicKeyFrames(bool enable) { return -1; }
  virtual int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) { return -1; }
  // Unknown options are ignored (0).
  virtual int32_t SetOption(EncoderOption option, void* value) { return 0; }
};

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;
  virtual int32_t Decoded(I420VideoFrame& decoded_image) = 0;
};

class VideoSizeChangeCallback {
 public:
  virtual ~VideoSizeChangeCallback() = default;
  virtual void OnVideoSizeChanged(int width, int height) = 0;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;

  // Rendering surface of a remote view; decoders without one ignore it.
  virtual int32_t SetRemoteRender(void* surface, void* vm) { return 0; }
  virtual int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) = 0;
  virtual int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                         const RTPFragmentationHeader* fragmentation,
                         const CodecSpecificInfo* codec_specific_info = nullptr, int64_t render_time_ms = -1) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t RegisterVideoSizeChangeCallback(VideoSizeChangeCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t SetCodecConfigParameters(const uint8_t* buffer, int32_t size) { return -1; }
  // A decoder in the same state, or null; the caller owns it.
  virtual VideoDecoder* Copy() { return nullptr; }
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODECS_INTERFACE_VIDEO_CODEC_INTERFACE_H_
