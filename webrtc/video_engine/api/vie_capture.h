// ViECapture: external capture devices. The caller pushes pictures into a
// device's ViEExternalCapture on its own thread; the device queues them and
// delivers them to the connected channel's encoder hub on "ViECaptureThread".
// Results: 0 or -1, the error code in ViEBase::LastError().
#ifndef WEBRTC_VIDEO_ENGINE_API_VIE_CAPTURE_H_
#define WEBRTC_VIDEO_ENGINE_API_VIE_CAPTURE_H_

#include <cstdint>

#include "webrtc/common_types.h"
#include "webrtc/modules/video_capture/video_capture_defines.h"
#include "webrtc/video_engine/api/video_engine.h"

namespace webrtc {

// Entry for pushed pictures; valid until the device is released.
class ViEExternalCapture {
 public:
  // The source fixes its picture format and alignment; later pictures are
  // taken in it whatever IncomingFrame says. Starts the capture thread. 0.
  virtual int OnCaptureInit(uint16_t width, uint16_t height, RawVideoType type, int32_t align_width,
                            int32_t align_height) = 0;
  // `capture_time` in ms, 0: now. The capture module's result.
  virtual int IncomingFrame(unsigned char* video_frame, unsigned int video_frame_length, uint16_t width,
                            uint16_t height, RawVideoType video_type, unsigned long long capture_time = 0) = 0;
  // Separate I420 planes, taken by pointer for the call; dropped down to the
  // encoder's frame rate like IncomingFrame's pictures.
  virtual int IncomingFrameI420(const VideoFrameI420& video_frame, unsigned long long capture_time = 0) = 0;
  // Asks the frame-rate rule about a picture arriving now, before the source
  // spends anything on it: false, it would be dropped (and counts as dropped);
  // true, the next IncomingFrame or IncomingFrameI420 takes it without asking
  // again. A source that asks must push a picture after each true.
  virtual bool WantsFrame() = 0;
  // Drops the queued pictures and stops the capture thread until the next
  // OnCaptureInit; pictures pushed meanwhile are dropped. 0.
  virtual int OnStopCapture() = 0;

 protected:
  virtual ~ViEExternalCapture() = default;
};

class ViECapture {
 public:
  static ViECapture* GetInterface(VideoEngine* video_engine);
  virtual int Release() = 0;

  virtual int AllocateExternalCaptureDevice(int& capture_id, ViEExternalCapture*& external_capture) = 0;
  virtual int ReleaseCaptureDevice(const int capture_id) = 0;
  virtual int ConnectCaptureDevice(const int capture_id, const int video_channel) = 0;
  virtual int DisconnectCaptureDevice(const int video_channel) = 0;

 protected:
  virtual ~ViECapture() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_API_VIE_CAPTURE_H_
