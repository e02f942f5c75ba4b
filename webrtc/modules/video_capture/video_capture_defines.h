// Records and callback interfaces of the capture module: the picture
// description passed with every frame, the data callback through which the
// module reaches its user (the engine capturer), the feedback callback for
// frame-rate and no-picture reports.
#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_

#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/common_video/raw_video_frame.h"
#include "webrtc/typedefs.h"

namespace webrtc {

// Raw type of a capability whose layout is not known.
constexpr RawVideoType kVideoUnknownRawType = static_cast<RawVideoType>(99);

struct VideoCaptureCapability {
  int32_t width = 0;   // destination width
  int32_t height = 0;  // destination height
  int32_t maxFPS = 0;
  int32_t expectedCaptureDelay = 0;  // ms
  RawVideoType rawType = kVideoUnknownRawType;
  int32_t alignWidth = 0;   // alignment for frames built from NV buffers
  int32_t alignHeight = 0;
  VideoCodecType codecType = kVideoCodecUnknown;  // unknown: raw pictures
  bool interlaced = false;
};

// An encoded picture handed in by a capture device that encodes.
struct VideoFrame {
  std::vector<uint8_t> buffer;  // grows, keeps its content on growth
  size_t length = 0;
  int64_t render_time_ms = 0;
  uint32_t timestamp = 0;
};

enum VideoCaptureAlarm { Raised = 0, Cleared = 1 };

// The encoder of a capture device that encodes by itself; its coded pictures
// come back through OnIncomingCapturedEncodedFrame. Results as the codec
// wrappers': 0, or a negative error.
class VideoCaptureEncodeInterface {
 public:
  virtual int32_t ConfigureEncoder(const VideoCodec& codec, uint32_t max_payload_size) = 0;
  virtual int32_t SetRates(int32_t new_bitrate_kbit, int32_t frame_rate) = 0;
  virtual int32_t SetChannelParameters(uint32_t packet_loss, int rtt) = 0;
  // Asks for a picture of this type next (a key frame, say).
  virtual int32_t EncodeFrameType(FrameType type) = 0;

 protected:
  virtual ~VideoCaptureEncodeInterface() = default;
};

// Implemented by the user of a capture module. Called on the pushing thread
// with the module's callback lock held.
class VideoCaptureDataCallback {
 public:
  virtual void OnIncomingCapturedFrame(int32_t id, IRawVideoFrame& video_frame) = 0;
  virtual void OnIncomingCapturedEncodedFrame(int32_t id, VideoFrame& video_frame, VideoCodecType codec_type) = 0;
  virtual void OnCaptureDelayChanged(int32_t id, int32_t delay) = 0;
  // True when the encoder takes `offered` as it is; `preferred` receives its
  // preferred layout and `answered` becomes true when an encoder answered.
  virtual bool OnNegotiateColorFormatWithEncoder(int32_t id, RawVideoType offered, RawVideoType& preferred,
                                                 bool& answered) = 0;
  // The encoder's current frame rate; 0 or less when unknown.
  virtual int GetCurrentEncodingFrameRate() = 0;

 protected:
  virtual ~VideoCaptureDataCallback() = default;
};

// Frame-rate and no-picture reports, from the module's periodic work.
class VideoCaptureFeedBack {
 public:
  virtual void OnCaptureFrameRate(int32_t id, uint32_t frame_rate) = 0;
  virtual void OnNoPictureAlarm(int32_t id, VideoCaptureAlarm alarm) = 0;

 protected:
  virtual ~VideoCaptureFeedBack() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_
