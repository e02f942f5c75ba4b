// ViECapture: external capture devices. The caller pushes pictures into a
// device's ViEExternalCapture on its own thread; the device queues them and
// delivers them to the connected channel's encoder hub on "ViECaptureThread".
// Results: 0 or -1, the error code in ViEBase::LastError().
#ifndef WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_CAPTURE_H_
#define WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_CAPTURE_H_

#include <cstdint>

#include "webrtc/common_types.h"
#include "webrtc/video_engine/include/video_engine.h"

namespace webrtc {

// Sees every delivered picture as a contiguous buffer of its own raw type (a
// copy; changing it changes nothing downstream), on the delivering thread.
class ViEEffectFilter {
 public:
  virtual int Transform(int size, unsigned char* frame_buffer, unsigned int time_stamp_90khz, unsigned int width,
                        unsigned int height) = 0;

 protected:
  virtual ~ViEEffectFilter() = default;
};

enum CaptureAlarm { AlarmRaised = 0, AlarmCleared = 1 };

// The capture format a capture device is asked for (all zero and codec type
// unknown: nothing asked).
struct CaptureCapability {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxFPS = 0;
  RawVideoType rawType = kVideoI420;
  int32_t alignWidth = 0;  // alignment of frames built from NV buffers
  int32_t alignHeight = 0;
  VideoCodecType codecType = kVideoCodecUnknown;  // unknown: raw pictures
  uint32_t expectedCaptureDelay = 0;              // ms
  bool interlaced = false;
};

// Separate I420 planes of one picture, read during the call only.
struct ViEVideoFrameI420 {
  unsigned char* y_plane = nullptr;
  unsigned char* u_plane = nullptr;
  unsigned char* v_plane = nullptr;
  int y_pitch = 0;
  int u_pitch = 0;
  int v_pitch = 0;
  unsigned short width = 0;
  unsigned short height = 0;
};

// A capture device's frame-rate and no-picture reports, on "ProcessThread".
class ViECaptureObserver {
 public:
  virtual void CapturedFrameRate(int capture_id, unsigned char frame_rate) = 0;
  virtual void NoPictureAlarm(int capture_id, CaptureAlarm alarm) = 0;

 protected:
  virtual ~ViECaptureObserver() = default;
};

// Entry for pushed pictures; valid until the device is released.
class ViEExternalCapture {
 public:
  // The source fixes its picture format and alignment; later pictures are
  // taken in it whatever IncomingFrame says. Starts the capture thread. 0;
  // -1 once the device's last holder has let it go (a call from inside a
  // delivery that its release waits for, see ReleaseCaptureDevice): a device
  // on its way out starts no capture again.
  virtual int OnCaptureInit(uint16_t width, uint16_t height, RawVideoType type, int32_t align_width,
                            int32_t align_height) = 0;
  // `capture_time` in ms, 0: now. The capture module's result.
  virtual int IncomingFrame(unsigned char* video_frame, unsigned int video_frame_length, uint16_t width,
                            uint16_t height, RawVideoType video_type, unsigned long long capture_time = 0) = 0;
  // Separate I420 planes, copied during the call (no frame-rate drop: a
  // source that wants one asks WantsFrame first). The capture module's result.
  virtual int IncomingFrameI420(const ViEVideoFrameI420& video_frame, unsigned long long capture_time = 0) = 0;
  // Asks the frame-rate rule about a picture arriving now, before the source
  // spends anything on it: false, it would be dropped (and counts as dropped);
  // true, the next IncomingFrame takes it without asking again (and the next
  // IncomingFrameI420 uses the answer up). A source that asks must push a
  // picture after each true.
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
  // Unless another holder keeps the device (a renderer; a connect, a
  // disconnect or a DeleteChannel while it registers or deregisters a channel
  // with it, vie_base.h), its capture thread has stopped when this returns,
  // after the delivery in progress, and the device is gone; else the last
  // holder does the same, on its own thread, as it lets go. That wait covers
  // the channel's encode and send, their callbacks included (the caller's
  // rule, vie_base.h), and "ProcessThread". Let go from inside a delivery of
  // the device (on its "ViECaptureThread"), from a callback on
  // "ProcessThread" while the device delivers, or where the wait would close
  // a cycle (two devices released inside each other's deliveries), the device
  // goes once that delivery returns: keep the engine until then.
  virtual int ReleaseCaptureDevice(const int capture_id) = 0;
  // Connects and disconnects of one channel may come from any thread, also
  // from inside a callback, and neither waits for another: once both have
  // returned the device feeds the channel exactly when the channel reads
  // connected. A connect whose channel is deleted, whose device is
  // released, or whose channel is disconnected while it runs undoes itself
  // and fails (kViECaptureDeviceDoesNotExist; kViEBaseInvalidChannelId
  // once the channel is gone). From inside a callback neither may race a
  // release of the device concerned: the device could go on the calling
  // thread (see ReleaseCaptureDevice), which waits for "ProcessThread".
  virtual int ConnectCaptureDevice(const int capture_id, const int video_channel) = 0;
  virtual int DisconnectCaptureDevice(const int video_channel) = 0;

 protected:
  virtual ~ViECapture() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_CAPTURE_H_
