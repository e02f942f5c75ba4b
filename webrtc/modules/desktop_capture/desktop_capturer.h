// Screen capture interfaces.
//
// A capturer is created, started with a callback and then asked to Capture()
// repeatedly, all on one thread; each Capture() calls the callback's
// OnCaptureCompleted once before it returns, with a new frame the callback
// owns, or null when nothing could be captured. A frame's pixels may be the
// capturer's own memory: they stay valid until the next Capture() or the
// capturer's destruction, whichever comes first. A frame's updated region
// holds what changed since the capturer's previous frame (all of the first
// frame); the pixels outside it are the previous frame's.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURER_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURER_H_

#include <cstddef>

#include "webrtc/modules/desktop_capture/desktop_capture_options.h"
#include "webrtc/modules/desktop_capture/desktop_frame.h"

namespace webrtc {

class DesktopCapturer {
 public:
  class Callback {
   public:
    // Memory for the next frame shared with another process; null for none.
    virtual SharedMemory* CreateSharedMemory(size_t size) = 0;
    // `frame` (may be null) now belongs to the callback.
    virtual void OnCaptureCompleted(DesktopFrame* frame) = 0;

   protected:
    virtual ~Callback() = default;
  };

  virtual ~DesktopCapturer() = default;
  // `callback` must outlive the capturer.
  virtual void Start(Callback* callback) = 0;
  virtual void Capture(const DesktopRegion& region) = 0;
  virtual void SetExcludedWindow(long window) {}
};

// Captures the whole desktop.
class ScreenCapturer : public DesktopCapturer {
 public:
  static ScreenCapturer* Create();
  static ScreenCapturer* Create(const DesktopCaptureOptions& options);
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURER_H_
