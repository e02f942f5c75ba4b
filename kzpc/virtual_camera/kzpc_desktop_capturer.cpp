/*
 * Relays frames from a screen capturer to a callback and, when blending with the cursor on the
 * screen, wraps the frame in one that draws the cursor straight into the captured pixels. The
 * monitor's shape and position reports are stored and used when the frame arrives, so the monitor
 * is polled before the screen. Ownership of the frame passes along to the receiver, whose delete
 * restores the desktop pixels. The place last drawn is remembered between frames to extend the
 * updated region.
 */
#include "kzpc/virtual_camera/kzpc_desktop_capturer.h"

#include <cstring>

namespace webrtc {
namespace {

// Draws the cursor (premultiplied B, G, R, A) into `dest` at `rect`, reading
// the cursor picture from `origin`.
void AlphaBlend(const DesktopFrame& image, const DesktopVector& origin, DesktopFrame* dest, const DesktopRect& rect) {
  for (int y = 0; y < rect.height(); ++y) {
    const uint8_t* s = image.GetFrameDataAtPos(DesktopVector(origin.x(), origin.y() + y));
    uint8_t* d = dest->GetFrameDataAtPos(DesktopVector(rect.left(), rect.top() + y));
    for (int x = 0; x < rect.width(); ++x, s += 4, d += 4) {
      const uint32_t a = s[3];
      if (a == 0) continue;
      if (a == 255) {
        std::memcpy(d, s, 4);
        continue;
      }
      // The cursor's colours are already multiplied by alpha, so only the desktop's share is
      // scaled. With a = 128, s = 100 and d = 200 the result is 100 + 200 * 127 / 255 = 199. The
      // destination's fourth byte stays as it was.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(s[c] + d[c] * (255 - a) / 255);
    }
  }
}

// A captured frame with the cursor drawn in. Shares and owns the captured
// frame; deleting it restores the pixels under the cursor, so the capturer's
// memory holds the bare desktop again.
class DesktopFrameWithCursor : public DesktopFrame {
 public:
  // Takes ownership of `frame` and points the base class at its pixels, so no picture is copied.
  // The updated region is swapped out of `frame`, so read it from this object afterwards.
  DesktopFrameWithCursor(DesktopFrame* frame, const MouseCursor& cursor, const DesktopVector& position)
      : DesktopFrame(frame->size(), frame->stride(), frame->data(), frame->shared_memory()), original_(frame) {
    set_dpi(frame->dpi());
    set_capture_time_ms(frame->capture_time_ms());
    mutable_updated_region()->Swap(frame->mutable_updated_region());

    const DesktopFrame* image = cursor.image();
    if (image == nullptr) return;
    DesktopVector origin = position.subtract(cursor.hotspot());
    DesktopRect rect = DesktopRect::MakeXYWH(origin.x(), origin.y(), image->size().width(), image->size().height());
    // Clipping can cut off the cursor's left or top. Position (5, 5) with hotspot (10, 2) gives
    // origin (-5, 3); the clipped rectangle starts at (0, 3), so blending reads the cursor picture
    // from (5, 0).
    rect.IntersectWith(DesktopRect::MakeSize(size()));
    if (rect.is_empty()) return;

    cursor_rect_ = rect;
    restore_position_ = rect.top_left();
    restore_.reset(new BasicDesktopFrame(rect.size()));
    // The bare pixels have to be saved before AlphaBlend overwrites them.
    restore_->CopyPixelsFrom(*this, rect.top_left(), DesktopRect::MakeSize(rect.size()));
    AlphaBlend(*image, rect.top_left().subtract(origin), this, rect);
  }

  // Where the cursor was drawn (within the frame); empty when nowhere.
  const DesktopRect& cursor_rect() const { return cursor_rect_; }

  // The body runs before original_ is destroyed, so the pixel memory it writes back to still
  // exists.
  ~DesktopFrameWithCursor() override {
    if (restore_) {
      CopyPixelsFrom(*restore_, DesktopVector(),
                     DesktopRect::MakeXYWH(restore_position_.x(), restore_position_.y(), restore_->size().width(),
                                           restore_->size().height()));
    }
  }

 private:
  std::unique_ptr<DesktopFrame> original_;
  std::unique_ptr<DesktopFrame> restore_;
  DesktopVector restore_position_;
  DesktopRect cursor_rect_;
};

}  // namespace

KzpcDesktopCapturer::KzpcDesktopCapturer(bool blend, const DesktopCaptureOptions& options)
    : KzpcDesktopCapturer(ScreenCapturer::Create(options), MouseCursorMonitor::CreateForScreen(options, -1), blend) {}

// Takes ownership of both pointers.
KzpcDesktopCapturer::KzpcDesktopCapturer(DesktopCapturer* capturer, MouseCursorMonitor* monitor, bool blend)
    : desktop_capturer(capturer), mouse_monitor(monitor), blend_cursor(blend) {}

KzpcDesktopCapturer::~KzpcDesktopCapturer() {
  // The monitor and the capturer were given `this` as callback in Start, so they go while the
  // other members still exist.
  cursor.reset();
  mouse_monitor.reset();
  desktop_capturer.reset();
}

void KzpcDesktopCapturer::Start(DesktopCapturer::Callback* cb) {
  callback = cb;
  if (blend_cursor && mouse_monitor) mouse_monitor->Init(this, MouseCursorMonitor::SHAPE_AND_POSITION);
  if (desktop_capturer) desktop_capturer->Start(this);
}

void KzpcDesktopCapturer::Capture(const DesktopRegion& region) {
  if (blend_cursor && mouse_monitor) mouse_monitor->Capture();
  if (desktop_capturer) {
    desktop_capturer->Capture(region);
  } else if (callback != nullptr) {
    // Without a capturer the request is still answered, with a null frame.
    callback->OnCaptureCompleted(nullptr);
  }
}

SharedMemory* KzpcDesktopCapturer::CreateSharedMemory(size_t size) {
  return callback ? callback->CreateSharedMemory(size) : nullptr;
}

void KzpcDesktopCapturer::OnCaptureCompleted(DesktopFrame* frame) {
  if (frame != nullptr) {
    DesktopRect drawn;
    if (blend_cursor && cursor && cursor_state == MouseCursorMonitor::INSIDE) {
      auto* with_cursor = new DesktopFrameWithCursor(frame, *cursor, cursor_position);
      drawn = with_cursor->cursor_rect();
      frame = with_cursor;
    }
    // The screen reports no change where only the cursor moved, changed
    // shape, appeared or went: the pixels under its old and new place do.
    if (cursor_shape_changed || !drawn.equals(blended_rect)) {
      DesktopRect previous = blended_rect;
      // The frame may be smaller than the one `previous` was drawn in, and the updated region must
      // stay inside it.
      previous.IntersectWith(DesktopRect::MakeSize(frame->size()));
      frame->mutable_updated_region()->AddRect(previous);
      frame->mutable_updated_region()->AddRect(drawn);
    }
    // Skipped for a null frame, so the next real one is still compared with the last cursor place
    // handed on.
    blended_rect = drawn;
    cursor_shape_changed = false;
  }
  if (callback != nullptr) {
    callback->OnCaptureCompleted(frame);
  } else {
    delete frame;
  }
}

void KzpcDesktopCapturer::OnMouseCursor(MouseCursor* new_cursor) {
  cursor.reset(new_cursor);
  // Needed because a new shape of the same size and hotspot leaves the rectangle equal, and the
  // comparison of places would miss it.
  cursor_shape_changed = true;
}

void KzpcDesktopCapturer::OnMouseCursorPosition(MouseCursorMonitor::CursorState state, const DesktopVector& position) {
  cursor_state = state;
  cursor_position = position;
}

}  // namespace webrtc
