// The video coding module's wrapper around its current encoder
// (VCMGenericEncoder) and the callback through which the encoder returns each
// picture (VCMEncodedFrameCallback), which passes it on to the encoder hub
// with an RTP video header and tells media optimisation about it. Debug
// switches dump the raw input ("./input_i420_%dx%d.yuv", NV12/NV21 forms) and
// the encoded stream from its first key frame ("./video_encoded_%dx%d.bits")
// to the working directory; both are off by default and never follow a
// symbolic link. Neither class has a lock: the coding module calls them under
// its send lock, Encode/Encoded on the encoding thread. The codec database
// owns the wrapper; the wrapper does not own the encoder.
#ifndef WEBRTC_MODULES_VIDEO_CODING_GENERIC_ENCODER_H_
#define WEBRTC_MODULES_VIDEO_CODING_GENERIC_ENCODER_H_

#include <cstdio>
#include <vector>

#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/modules/video_coding/packetization_callback.h"

namespace webrtc {

namespace media_optimization {
class VCMMediaOptimization;
}

class VCMEncodedFrameCallback : public EncodedImageCallback {
 public:
  VCMEncodedFrameCallback();
  ~VCMEncodedFrameCallback() override;

  int32_t Encoded(EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                  const RTPFragmentationHeader* fragmentation) override;

  // Both must outlive their registration.
  int32_t SetTransportCallback(VCMPacketizationCallback* transport);
  void SetMediaOpt(media_optimization::VCMMediaOptimization* media_opt);

  uint32_t EncodedBytes() const { return encoded_bytes_; }
  void SetPayloadType(uint8_t payload_type) { payload_type_ = payload_type; }
  void SetCodecType(VideoCodecType codec_type) { codec_type_ = codec_type; }
  void SetInternalSource(bool internal_source) { internal_source_ = internal_source; }
  // Off: closes the dump, waits for a key frame again and zeroes the count.
  void SetDumpVideoBits(bool on);

 private:
  void DumpVideoBits(const EncodedImage& image, FrameType frame_type, uint32_t max_frames);
  void CloseDump();

  VCMPacketizationCallback* send_callback_ = nullptr;
  media_optimization::VCMMediaOptimization* media_opt_ = nullptr;
  uint32_t encoded_bytes_ = 0;
  uint8_t payload_type_ = 0;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  bool internal_source_ = false;
  bool dump_bits_ = false;
  bool waiting_for_key_frame_ = true;
  FILE* bits_file_ = nullptr;
  uint32_t dumped_frames_ = 0;
};

class VCMGenericEncoder {
 public:
  // `encoder` must outlive the wrapper.
  explicit VCMGenericEncoder(VideoEncoder& encoder, bool internal_source = false);
  ~VCMGenericEncoder();

  // Zeroes the rates, forgets the callback and releases the encoder.
  int32_t Release();
  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size);
  int32_t Encode(const IRawVideoFrame& input_frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>& frame_types);
  int32_t SetChannelParameters(int32_t packet_loss, int rtt);
  // Nothing is stored when the encoder refuses (negative result).
  int32_t SetRates(uint32_t target_bitrate_bps, uint32_t frame_rate);
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size);
  // `callback` must outlive its registration.
  int32_t RegisterEncodeCallback(VCMEncodedFrameCallback* callback);
  uint32_t BitRate() const { return bit_rate_; }
  uint32_t FrameRate() const { return frame_rate_; }
  int32_t SetPeriodicKeyFrames(bool enable);
  // Encodes an empty frame with these types (internal-source encoders).
  int32_t RequestFrame(const std::vector<FrameType>& frame_types);
  bool InternalSource() const { return internal_source_; }
  bool OnNegotiateColorFormatWithEncoder(RawVideoType offered, RawVideoType& preferred, bool& answered);
  // Option 3 bitstream dump, 2 raw-input dump (value: int32 switch; null
  // gives -1), 0 PSNR (passed to the encoder); others are ignored.
  int32_t SetOption(EncoderOption option, void* value);

 private:
  void DumpYUVData(const IRawVideoFrame& frame, uint32_t max_frames);
  void CloseRawDump();

  VideoEncoder& encoder_;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  VCMEncodedFrameCallback* callback_ = nullptr;
  uint32_t bit_rate_ = 0;
  uint32_t frame_rate_ = 0;
  const bool internal_source_;
  bool dump_raw_ = false;
  bool dump_bits_ = false;
  FILE* raw_file_ = nullptr;
  uint8_t* nv_buffer_ = nullptr;
  int32_t nv_buffer_length_ = 0;
  uint32_t dumped_frames_ = 0;
};

// Frame-type conversions between the coding module and encoders.
VideoFrameType ConvertToEncoderFrameType(FrameType frame_type);
FrameType ConvertFromEncoderFrameType(VideoFrameType frame_type);

// Packs an NV12/NV21 frame into `dst` (`dst_length` bytes: width * height *
// 3 / 2). Returns the bytes written, or -1 when the planes or `dst` are too
// small.
int ExtractNV12PlaneBuffers(uint8_t* dst, const IRawVideoFrame& frame, int dst_length);

// Opens `path` for writing (created or truncated) without following a
// symbolic link; null on failure.
FILE* OpenDumpFile(const char* path);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_GENERIC_ENCODER_H_
