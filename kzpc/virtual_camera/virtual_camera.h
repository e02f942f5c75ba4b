// The video source of a desktop projection.
//
// VirtualCamera registers an external capture device with the engine and runs
// the desktop capture thread: capture the screen (cursor blended in when
// asked), convert it to one contiguous I420 buffer and hand it to the engine,
// then wait out the rest of a 20 ms period, so at most 50 frames per second
// enter the engine. Start and stop come from the capture proxy's thread; stop
// joins the capture thread. Only one desktop capture runs at a time.
#ifndef KZPC_VIRTUAL_CAMERA_VIRTUAL_CAMERA_H_
#define KZPC_VIRTUAL_CAMERA_VIRTUAL_CAMERA_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/modules/desktop_capture/desktop_capturer.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/thread_wrapper.h"
#include "webrtc/video_engine/api/vie_capture.h"

namespace webrtc {
class I420VideoFrame;
}

// Delivers contiguous I420 pictures into the engine's external capture entry.
class VirtalCameralDevice {
 public:
  explicit VirtalCameralDevice(webrtc::ViEExternalCapture* external_capture);
  virtual ~VirtalCameralDevice();

  // Delivers `buffer` again and again, one period (1000 / fps ms) apart, until
  // `duration_ms` have passed; duration 0 delivers nothing.
  void ReadI420FrameBuffer(const uint8_t* buffer, int length, int width, int height, int duration_ms, int fps);

  // File playback: frames of width x height read from an I420 file.
  bool OpenI420File(const std::string& path, int width, int height);
  void ReadFile(int duration_ms, int fps);
  void CloseFile();

 private:
  webrtc::ViEExternalCapture* external_capture;
  FILE* file = nullptr;
  std::unique_ptr<webrtc::CriticalSectionWrapper> critsect;
  int frame_length = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> file_buffer;
};

namespace webrtc {

// Converts each captured frame to I420 and hands it to the device.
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
  // Holds one I420 picture; grown when the screen is larger than 4096 x 2160.
  std::vector<uint8_t> i420_buffer;
  int delivered_ = 0;
};

}  // namespace webrtc

class VirtualCamera {
 public:
  explicit VirtualCamera(webrtc::ViECapture* vie_capture);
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
  int capture_id_ = -1;
  std::unique_ptr<webrtc::ThreadWrapper> capture_thread;
  std::unique_ptr<VirtalCameralDevice> device;
};

#endif  // KZPC_VIRTUAL_CAMERA_VIRTUAL_CAMERA_H_
