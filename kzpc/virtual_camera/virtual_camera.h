// The video source of a desktop projection.
//
// VirtualCamera registers an external capture device with the engine and runs
// the desktop capture thread in periods of 20 ms: at the start of a period it
// asks the engine's frame-rate rule whether a picture arriving now would be
// kept; only then does it capture the screen (cursor blended in when asked),
// convert it to I420 and hand the planes to the engine's I420 entry. Then it
// waits out the rest of the period, so at most 50 pictures per second reach
// the engine's rate rule and only the ones it keeps cost a capture. Start and
// stop come from the capture proxy's thread; stop wakes the waiting thread and
// joins it. The product runs one desktop capture at a time; each camera's
// stop (and destruction) ends only its own capture loop.
//
// Periods, paced deliveries and the screen captures' times are read from the
// engine's Clock given at construction (the real-time clock by default); it
// is not owned and must outlive the camera or device.
#ifndef KZPC_VIRTUAL_CAMERA_VIRTUAL_CAMERA_H_
#define KZPC_VIRTUAL_CAMERA_VIRTUAL_CAMERA_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/modules/desktop_capture/desktop_capturer.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/thread_wrapper.h"
#include "webrtc/video_engine/include/vie_capture.h"

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/system_wrappers/event_wrapper.h"

// Delivers contiguous I420 pictures into the engine's external capture entry.
class VirtalCameralDevice {
 public:
  explicit VirtalCameralDevice(webrtc::ViEExternalCapture* external_capture,
                               webrtc::Clock* clock = webrtc::Clock::GetRealTimeClock());
  virtual ~VirtalCameralDevice();

  // Delivers `buffer` again and again, one period (1000 / fps ms) apart, until
  // `duration_ms` have passed; duration 0 delivers nothing.
  void ReadI420FrameBuffer(const uint8_t* buffer, int length, int width, int height, int duration_ms, int fps);

  // The desktop path: the engine's frame-rate rule for a picture arriving now
  // (asked before capturing), then the picture's planes into the I420 entry.
  bool WantsFrame();
  void DeliverI420(const webrtc::I420VideoFrame& frame);
  // Waits until `deadline_ms` (on clock()) or Interrupt(); false when
  // interrupted. Capture thread only.
  bool WaitUntil(int64_t deadline_ms);
  // Ends the current and every later WaitUntil at once; any thread.
  void Interrupt();
  // The capture loop on this device runs while this is set: set by its camera
  // before the loop's thread starts, cleared by that camera's stop. Any thread.
  void set_capturing(bool on) { isCapturing = on; }
  bool capturing() const { return isCapturing; }

  // File playback: frames of width x height read from an I420 file.
  bool OpenI420File(const std::string& path, int width, int height);
  void ReadFile(int duration_ms, int fps);
  void CloseFile();

  webrtc::Clock* clock() const { return clock_; }

 private:
  webrtc::ViEExternalCapture* external_capture;
  webrtc::Clock* const clock_;
  FILE* file = nullptr;
  std::unique_ptr<webrtc::CriticalSectionWrapper> critsect;
  int frame_length = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> file_buffer;
  std::unique_ptr<webrtc::EventWrapper> wake;
  std::atomic<bool> interrupted{false};
  std::atomic<bool> isCapturing{false};
};

namespace webrtc {

// Converts each captured frame to I420 and hands its planes to the device.
// Frames must come from one capturer whose updated regions say what changed
// since its previous frame. Capture thread only.
class KzpcDesktopCapturerCallBack : public DesktopCapturer::Callback {
 public:
  explicit KzpcDesktopCapturerCallBack(VirtalCameralDevice* device);
  ~KzpcDesktopCapturerCallBack() override;

  SharedMemory* CreateSharedMemory(size_t size) override { return nullptr; }
  void OnCaptureCompleted(DesktopFrame* frame) override;

  // Frames handed to the device so far.
  int delivered() const { return delivered_; }

 private:
  VirtalCameralDevice* device;
  // The converted picture, reused from frame to frame: each frame converts
  // only its updated region into it. Not valid before the first conversion
  // and after a failed one, so the next frame converts whole.
  I420VideoFrame i420_;
  bool i420_valid_ = false;
  int delivered_ = 0;
};

}  // namespace webrtc

class VirtualCamera {
 public:
  // `vie_capture` must outlive the camera.
  explicit VirtualCamera(webrtc::ViECapture* vie_capture, webrtc::Clock* clock = webrtc::Clock::GetRealTimeClock());
  // Stops a capture that still runs, as the Stop calls do.
  virtual ~VirtualCamera();

  // Allocates the external capture device and starts the capture thread;
  // false when the engine has no device for us.
  bool StartDesktopCapture(bool blend);
  // Stops and joins the capture thread and releases the device; true when the
  // release succeeded. Safe to call twice.
  bool StopDesktopCapture();

  bool StartReadFile(const std::string& path, int width, int height);
  bool StopReadFile();

  int capture_id() const { return capture_id_; }

  static bool RunStartDesktopCapture(void* device);
  static bool RunReadFile(void* device);

 private:
  bool Stop(bool file);

  webrtc::ViECapture* vie_capture;
  webrtc::Clock* const clock_;
  int capture_id_ = -1;
  std::unique_ptr<webrtc::ThreadWrapper> capture_thread;
  std::unique_ptr<VirtalCameralDevice> device;
};

#endif  // KZPC_VIRTUAL_CAMERA_VIRTUAL_CAMERA_H_
