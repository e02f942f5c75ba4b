/*
 * Feeds I420 pictures into the video engine's external capture input, from the live desktop or
 * from a raw I420 file. Starting allocates an engine capture device, wraps it in a
 * VirtalCameralDevice and runs a worker thread on that object; for the desktop, frames pass
 * through a callback that keeps one converted picture and updates it. A non-null capture_thread
 * means a capture is running and blocks a second start. Stopping ends the thread before the engine
 * device is released and the wrapper deleted, since the thread uses both.
 */
#include "kzpc/virtual_camera/virtual_camera.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logging/message_logger.h"
#include "kzpc/virtual_camera/i420_video_frame_tools.h"
#include "kzpc/virtual_camera/kzpc_desktop_capturer.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/system_wrappers/event_wrapper.h"

namespace {

// The blend switch handed to the capture thread.
std::atomic<bool> g_EnableCursorCapture{false};

// Caps the desktop loop at 50 rounds a second.
constexpr int kPeriodMs = 20;

}  // namespace

// ---- VirtalCameralDevice ----

VirtalCameralDevice::VirtalCameralDevice(webrtc::ViEExternalCapture* capture, webrtc::Clock* clock)
    : external_capture(capture),
      clock_(clock),
      critsect(webrtc::CriticalSectionWrapper::CreateCriticalSection()),
      wake(webrtc::EventWrapper::Create()) {}

VirtalCameralDevice::~VirtalCameralDevice() { CloseFile(); }

// Sends the same picture repeatedly for about duration_ms, and at least once because the test
// comes last. The time spent delivering is taken off the wait: at 30 fps the period is 1000 / 30 =
// 33 ms, so a 5 ms delivery waits 28 ms. Above 1000 fps the period is 0 and nothing waits.
void VirtalCameralDevice::ReadI420FrameBuffer(const uint8_t* buffer, int length, int frame_width, int frame_height,
                                              int duration_ms, int fps) {
  if (duration_ms <= 0 || fps <= 0) return;
  std::unique_ptr<webrtc::EventWrapper> event(webrtc::EventWrapper::Create());
  const int64_t start = clock_->TimeInMilliseconds();
  const int64_t period = 1000 / fps;
  do {
    const int64_t frame_start = clock_->TimeInMilliseconds();
    external_capture->IncomingFrame(const_cast<uint8_t*>(buffer), static_cast<unsigned int>(length),
                                    static_cast<uint16_t>(frame_width), static_cast<uint16_t>(frame_height),
                                    webrtc::kVideoI420, 0);
    const int64_t elapsed = clock_->TimeInMilliseconds() - frame_start;
    if (elapsed < period) event->Wait(static_cast<unsigned long>(period - elapsed));
  } while (clock_->TimeInMilliseconds() - start < duration_ms);
}

bool VirtalCameralDevice::WantsFrame() { return external_capture->WantsFrame(); }

// Passes pointers into `frame` together with its strides, so the planes need not be packed and
// nothing is copied here.
void VirtalCameralDevice::DeliverI420(const webrtc::I420VideoFrame& frame) {
  webrtc::ViEVideoFrameI420 planes;
  planes.y_plane = const_cast<uint8_t*>(frame.buffer(webrtc::kYPlane));
  planes.u_plane = const_cast<uint8_t*>(frame.buffer(webrtc::kUPlane));
  planes.v_plane = const_cast<uint8_t*>(frame.buffer(webrtc::kVPlane));
  planes.y_pitch = frame.stride(webrtc::kYPlane);
  planes.u_pitch = frame.stride(webrtc::kUPlane);
  planes.v_pitch = frame.stride(webrtc::kVPlane);
  planes.width = static_cast<uint16_t>(frame.width());
  planes.height = static_cast<uint16_t>(frame.height());
  external_capture->IncomingFrameI420(planes, 0);
}

// Returns true once the deadline is reached and false when interrupted. The wait is repeated
// because it can return early; each round checks the flag and computes the remaining time again.
bool VirtalCameralDevice::WaitUntil(int64_t deadline_ms) {
  for (;;) {
    if (interrupted) return false;
    const int64_t left = deadline_ms - clock_->TimeInMilliseconds();
    if (left <= 0) return true;
    wake->Wait(static_cast<unsigned long>(left));
  }
}

void VirtalCameralDevice::Interrupt() {
  // Set before the event, so that a woken WaitUntil finds the flag already true.
  interrupted = true;
  wake->Set();
}

bool VirtalCameralDevice::OpenI420File(const std::string& path, int frame_width, int frame_height) {
  webrtc::CriticalSectionScoped lock(critsect.get());
  if (file != nullptr || frame_width <= 0 || frame_height <= 0) return false;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  file = fdopen(fd, "rb");
  if (file == nullptr) {
    // fdopen takes over the descriptor only when it succeeds, so here it must be closed by hand.
    close(fd);
    return false;
  }
  width = frame_width;
  height = frame_height;
  // One file frame in bytes: 640 x 480 gives 307200 + 2 x 76800 = 460800. ReadFile reads in steps
  // of this size.
  frame_length = webrtc::CalcBufferSize(webrtc::kI420, width, height);
  file_buffer.assign(static_cast<size_t>(frame_length), 0);
  return true;
}

// Plays frames for about duration_ms, going on from where the last call left the file. The lock is
// held throughout, so CloseFile on another thread waits until this returns.
void VirtalCameralDevice::ReadFile(int duration_ms, int fps) {
  webrtc::CriticalSectionScoped lock(critsect.get());
  if (file == nullptr || fps <= 0) return;
  std::unique_ptr<webrtc::EventWrapper> event(webrtc::EventWrapper::Create());
  const int64_t start = clock_->TimeInMilliseconds();
  const int64_t period = 1000 / fps;
  while (clock_->TimeInMilliseconds() - start < duration_ms) {
    const int64_t frame_start = clock_->TimeInMilliseconds();
    size_t got = fread(file_buffer.data(), 1, file_buffer.size(), file);
    if (got < file_buffer.size()) {
      // At the end of the file playback starts over. When the end fell exactly between two frames
      // nothing was read, so the first frame is fetched at once and this period still has a
      // picture.
      rewind(file);
      if (got == 0) got = fread(file_buffer.data(), 1, file_buffer.size(), file);
    }
    if (got > 0) {
      external_capture->IncomingFrame(file_buffer.data(), static_cast<unsigned int>(got),
                                      static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                      webrtc::kVideoI420, 0);
    }
    const int64_t elapsed = clock_->TimeInMilliseconds() - frame_start;
    // Nothing else can set this local event, so the wait serves as a plain sleep.
    if (elapsed < period) event->Wait(static_cast<unsigned long>(period - elapsed));
  }
}

void VirtalCameralDevice::CloseFile() {
  webrtc::CriticalSectionScoped lock(critsect.get());
  if (file != nullptr) fclose(file);
  file = nullptr;
}

// ---- KzpcDesktopCapturerCallBack ----

namespace webrtc {

KzpcDesktopCapturerCallBack::KzpcDesktopCapturerCallBack(VirtalCameralDevice* dev) : device(dev) {}

KzpcDesktopCapturerCallBack::~KzpcDesktopCapturerCallBack() = default;

// Owns `frame` and deletes it on each path. A blended frame puts the desktop pixels back on
// deletion, so the conversion has to come before that.
void KzpcDesktopCapturerCallBack::OnCaptureCompleted(DesktopFrame* frame) {
  if (device == nullptr) {
    delete frame;
    return;
  }
  if (frame == nullptr) return;  // nothing captured; the capture loop paces
  // Straight into the engine's I420 entry: no flattening into one buffer and
  // re-reading. Only what changed since the last frame is converted into the
  // kept picture; the first picture and one of a new size convert whole (odd
  // sizes included, chroma rounds up). With nothing changed the kept picture
  // goes again as it is: the engine copies what it is given, so reusing it is
  // safe.
  const int width = frame->size().width();
  const int height = frame->size().height();
  // A region update needs a valid kept picture of the same size: a change from 1280 x 720 to 1920
  // x 1080 converts whole.
  const bool whole = !i420_valid_ || i420_.width() != width || i420_.height() != height;
  int result = 0;
  if (whole) {
    result = I420VideoFrameTools::ARGB2I420VideoFrame(frame->data(), width, height, i420_, frame->stride());
  } else if (!frame->updated_region().is_empty()) {
    result = I420VideoFrameTools::ARGBRegion2I420VideoFrame(frame->data(), width, height, frame->stride(),
                                                            frame->updated_region(), i420_);
  }
  // A failed conversion may have left the kept picture half updated, so it is not delivered and
  // the next frame converts whole.
  i420_valid_ = result == 0;
  if (i420_valid_) {
    device->DeliverI420(i420_);
    ++delivered_;
  }
  delete frame;
}

}  // namespace webrtc

// ---- VirtualCamera ----

VirtualCamera::VirtualCamera(webrtc::ViECapture* capture, webrtc::Clock* clock) : vie_capture(capture), clock_(clock) {}

// A capture still running is stopped first: its thread uses the device.
VirtualCamera::~VirtualCamera() { Stop(false); }

// Thread function of the desktop capture. It loops by itself and returns false so that the thread
// wrapper does not call it again. The capturer is created, used and destroyed on this thread.
bool VirtualCamera::RunStartDesktopCapture(void* obj) {
  auto* dev = static_cast<VirtalCameralDevice*>(obj);
  // The screen captures are timed on the loop's clock.
  webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
  options.set_clock(dev->clock());
  // The blend switch is read once here; changing it later does not affect a running capture.
  std::unique_ptr<webrtc::KzpcDesktopCapturer> capturer(
      new webrtc::KzpcDesktopCapturer(g_EnableCursorCapture, options));
  std::unique_ptr<webrtc::KzpcDesktopCapturerCallBack> callback(new webrtc::KzpcDesktopCapturerCallBack(dev));
  capturer->Start(callback.get());
  while (dev->capturing()) {
    const int64_t period_start = dev->clock()->TimeInMilliseconds();
    // A picture the engine would drop for its frame rate is not captured at
    // all; the rule still counts the period as an arriving picture, so the
    // delivered rate is what it was.
    if (dev->WantsFrame()) capturer->Capture(webrtc::DesktopRegion());
    // The deadline counts from the start of the round: a capture of 8 ms leaves 12 ms to wait, and
    // one over 20 ms goes straight on.
    if (!dev->WaitUntil(period_start + kPeriodMs)) break;
  }
  // The capturer holds a raw pointer to the callback, so it must go first. Leaving it to scope
  // exit would destroy them the other way round.
  capturer.reset();
  callback.reset();
  return false;
}

// Returning true has the thread wrapper call this again. The capturing flag is looked at only
// between passes, so a stop may be noticed up to about 1500 ms later.
bool VirtualCamera::RunReadFile(void* obj) {
  auto* dev = static_cast<VirtalCameralDevice*>(obj);
  if (!dev->capturing()) return false;
  dev->ReadFile(1500, 30);
  return dev->capturing();
}

bool VirtualCamera::StartDesktopCapture(bool blend) {
  if (vie_capture == nullptr || capture_thread) return false;
  webrtc::ViEExternalCapture* external = nullptr;
  if (vie_capture->AllocateExternalCaptureDevice(capture_id_, external) != 0 || external == nullptr) return false;
  device.reset(new VirtalCameralDevice(external, clock_));
  g_EnableCursorCapture = blend;
  // Set before the thread starts, or its loop could see false and end at once.
  device->set_capturing(true);
  capture_thread.reset(webrtc::ThreadWrapper::CreateThread(&VirtualCamera::RunStartDesktopCapture, device.get(),
                                                           webrtc::kNormalPriority, nullptr));
  unsigned int id = 0;
  capture_thread->Start(id);
  return true;
}

bool VirtualCamera::StartReadFile(const std::string& path, int width, int height) {
  if (vie_capture == nullptr || capture_thread) return false;
  webrtc::ViEExternalCapture* external = nullptr;
  if (vie_capture->AllocateExternalCaptureDevice(capture_id_, external) != 0 || external == nullptr) return false;
  device.reset(new VirtalCameralDevice(external, clock_));
  if (!device->OpenI420File(path, width, height)) {
    // Hands the engine device back, so a failed open leaves the camera idle and ready for another
    // start.
    vie_capture->ReleaseCaptureDevice(capture_id_);
    device.reset();
    capture_id_ = -1;
    return false;
  }
  device->set_capturing(true);
  capture_thread.reset(
      webrtc::ThreadWrapper::CreateThread(&VirtualCamera::RunReadFile, device.get(), webrtc::kNormalPriority, nullptr));
  unsigned int id = 0;
  capture_thread->Start(id);
  return true;
}

// Only this camera's loop is told to end: an idle camera has none, and another
// camera's capture goes on.
bool VirtualCamera::Stop(bool file) {
  if (!capture_thread) return false;
  device->set_capturing(false);
  device->Interrupt();  // a capture thread waiting out its period ends now
  // The thread has to end before anything below is torn down, as it still uses the file, the
  // engine device and `device`.
  capture_thread->Stop();
  if (file && device) device->CloseFile();
  int released = vie_capture->ReleaseCaptureDevice(capture_id_);
  capture_thread.reset();
  device.reset();
  capture_id_ = -1;
  return released == 0;
}

bool VirtualCamera::StopDesktopCapture() { return Stop(false); }

bool VirtualCamera::StopReadFile() { return Stop(true); }
