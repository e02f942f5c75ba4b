// Callback interfaces and small records of the video coding module's send
// side, implemented by the encoder hub. Callbacks are called on the thread
// that drives the coding module, under its send lock; implementers must not
// call back into the coding module's configuration from them.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_VIDEO_CODING_DEFINES_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_VIDEO_CODING_DEFINES_H_

#include "webrtc/common_types.h"
#include "webrtc/modules/interface/module_common_types.h"

namespace webrtc {

// Error codes of the coding module.
enum {
  VCM_OK = 0,
  VCM_GENERAL_ERROR = -1,
  VCM_PARAMETER_ERROR = -4,
  VCM_CODEC_ERROR = -6,
  VCM_UNINITIALIZED = -7,
  VCM_NO_CODEC_REGISTERED = -8,
  // Refused: the calling thread is inside an encode (or a decode) of this
  // module, whose coder the call would delete.
  VCM_CODER_IN_USE = -9,
  VCM_NOT_IMPLEMENTED = -20,
};

struct VCMFrameCount {
  uint32_t numKeyFrames = 0;
  uint32_t numDeltaFrames = 0;
};

// Asks the RTP side to protect with the given FEC settings; it answers with
// the rates it sent in the last period (bits per second).
class VCMProtectionCallback {
 public:
  virtual int ProtectionRequest(const FecProtectionParams* delta_params,
                                const FecProtectionParams* key_params, uint32_t* sent_video_rate_bps,
                                uint32_t* sent_nack_rate_bps, uint32_t* sent_fec_rate_bps) = 0;

 protected:
  virtual ~VCMProtectionCallback() = default;
};

// A new frame rate or size chosen by the video-experience controller, for the
// pre-processor.
class VCMQMSettingsCallback {
 public:
  virtual int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) = 0;

 protected:
  virtual ~VCMQMSettingsCallback() = default;
};

// Once a second: the sent bit rate (bps) and frame rate.
class VCMSendStatisticsCallback {
 public:
  virtual int32_t SendStatistics(uint32_t bit_rate, uint32_t frame_rate) = 0;

 protected:
  virtual ~VCMSendStatisticsCallback() = default;
};

class I420VideoFrame;

// Decoded pictures of a received stream, on the decode thread.
class VCMReceiveCallback {
 public:
  virtual int32_t FrameToRender(I420VideoFrame& frame) = 0;

 protected:
  virtual ~VCMReceiveCallback() = default;
};

// Rates of a received stream, about once a second on the process thread.
class VCMReceiveStatisticsCallback {
 public:
  virtual int32_t ReceiveStatistics(uint32_t bit_rate, uint32_t frame_rate) = 0;

 protected:
  virtual ~VCMReceiveStatisticsCallback() = default;
};

// How much the receive side holds (the jitter buffer's depth in ms), every
// second on the process thread.
class VCMRenderBufferSizeCallback {
 public:
  virtual void RenderBufferSizeMs(int buffer_size_ms) = 0;

 protected:
  virtual ~VCMRenderBufferSizeCallback() = default;
};

// NACK lists of a received stream, on the process thread.
class VCMPacketRequestCallback {
 public:
  virtual int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) = 0;

 protected:
  virtual ~VCMPacketRequestCallback() = default;
};

// Key-frame requests towards the sender of a received stream.
class VCMFrameTypeCallback {
 public:
  virtual int32_t RequestKeyFrame() = 0;

 protected:
  virtual ~VCMFrameTypeCallback() = default;
};

// Decoding health of a receiving channel.
class VCMDecodingStateCallback {
 public:
  virtual void DecodeingTimeout(int elapsed_ms) = 0;
  virtual void DecodingRecover() = 0;
  virtual void DecodingFps(int fps) = 0;

 protected:
  virtual ~VCMDecodingStateCallback() = default;
};

// What the key-frame request throttle reads of the channel's RTP/RTCP module
// (its round-trip time towards the remote SSRC); the encoder hub adapts its
// module to it.
class VCMRttSource {
 public:
  virtual uint32_t RemoteSSRC() const = 0;
  // 0 on success; `rtt` in ms, 0 while unknown. Null outputs are skipped.
  virtual int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                      uint16_t* max_rtt) const = 0;

 protected:
  virtual ~VCMRttSource() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_VIDEO_CODING_DEFINES_H_
