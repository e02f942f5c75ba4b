// A cursor shape: its picture (premultiplied B, G, R, A) and hotspot. Owns the
// picture.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_MOUSE_CURSOR_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_MOUSE_CURSOR_H_

#include <memory>

#include "webrtc/modules/desktop_capture/desktop_frame.h"

namespace webrtc {

class MouseCursor {
 public:
  MouseCursor() = default;
  // Takes `image`.
  MouseCursor(DesktopFrame* image, const DesktopVector& hotspot) : image_(image), hotspot_(hotspot) {}
  static MouseCursor* CopyOf(const MouseCursor& cursor) {
    return new MouseCursor(cursor.image_ ? BasicDesktopFrame::CopyOf(*cursor.image_) : nullptr, cursor.hotspot_);
  }

  const DesktopFrame* image() const { return image_.get(); }
  const DesktopVector& hotspot() const { return hotspot_; }

 private:
  std::unique_ptr<DesktopFrame> image_;
  DesktopVector hotspot_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_MOUSE_CURSOR_H_
