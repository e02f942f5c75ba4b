// Screen capture over X11: the root window read through a shared-memory image
// when the server offers MIT-SHM, with XGetImage as the fallback. What is read
// is the desktop configuration's pixel bounds (the application's screen
// values when it supplied them) within the root window; the configuration and
// the buffers are rebuilt when the screen changes (RandR). While the capturer exists
// the screen saver is suspended, so a projection keeps the display awake.
//
// With the DAMAGE extension the capturer tracks what changed on the root
// window: each capture takes the damage collected since the last one (before
// reading, so whatever is drawn after the read is reported next time) and
// reads the screen only when something changed; the frame's updated region is
// the damaged rectangles. When nothing changed the frame is the previous
// pixels with an empty updated region. The first capture, a capture after a
// resize or after a failed or fallback read, and every capture without DAMAGE
// read the screen and report all of it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "common/logging/message_logger.h"
#include "webrtc/modules/desktop_capture/desktop_capturer.h"
#include "webrtc/modules/desktop_capture/desktop_configuration.h"
#include "webrtc/modules/desktop_capture/x11/x_connection_loss.h"
#include "webrtc/modules/desktop_capture/x11/x_error_trap.h"

namespace webrtc {
namespace {

// A frame over memory the capturer keeps; valid until the next capture.
class BorrowedFrame : public DesktopFrame {
 public:
  BorrowedFrame(DesktopSize size, int stride, uint8_t* data) : DesktopFrame(size, stride, data, nullptr) {}
};

class ScreenCapturerX11 : public ScreenCapturer {
 public:
  explicit ScreenCapturerX11(const DesktopCaptureOptions& options);
  ~ScreenCapturerX11() override;

  void Start(Callback* callback) override;
  void Capture(const DesktopRegion& region) override;

 private:
  bool InitBuffers();
  void ReleaseBuffers();
  void InitDamage();
  void HandleEvents();
  // Takes the damage collected so far; its rectangles within the read area go
  // to `updated` unless it is null. False when the server refused.
  bool TakeDamage(DesktopRegion* updated);
  bool ReadScreen();
  bool ConvertImage(XImage* image);

  DesktopCaptureOptions options_;
  Callback* callback_ = nullptr;
  Display* display_ = nullptr;
  // Set when the X server went away: no capture reads any more.
  std::atomic<bool> lost_{false};
  Window root_ = 0;
  DesktopSize size_;
  DesktopVector origin_;  // top-left of the read area in the root window
  int dpi_ = 96;
  bool has_randr_ = false;
  int randr_event_base_ = 0;
  bool saver_suspended_ = false;
  // DAMAGE on the root window; 0 when the server has none.
  Damage damage_ = 0;
  XserverRegion damage_region_ = 0;
  // The next capture reads the screen and reports all of it.
  bool whole_screen_ = true;

  XShmSegmentInfo shm_info_{};
  XImage* shm_image_ = nullptr;
  bool shm_attached_ = false;
  // Packed B, G, R, A copy for images that are not already in that layout.
  std::vector<uint8_t> converted_;
  uint8_t* frame_data_ = nullptr;
  int frame_stride_ = 0;
};

ScreenCapturerX11::ScreenCapturerX11(const DesktopCaptureOptions& options) : options_(options) {
  display_ = XOpenDisplay(options.display_name().empty() ? nullptr : options.display_name().c_str());
  if (display_ == nullptr) {
    VKX_LOGGER("kzpc_rte").error("screen capture: cannot open the X display");
    return;
  }
  WatchConnectionLoss(display_, &lost_);
  root_ = DefaultRootWindow(display_);
  int error_base = 0;
  if (XRRQueryExtension(display_, &randr_event_base_, &error_base)) {
    has_randr_ = true;
    XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
  }
  int saver_event = 0, saver_error = 0;
  if (XScreenSaverQueryExtension(display_, &saver_event, &saver_error)) {
    XScreenSaverSuspend(display_, True);
    saver_suspended_ = true;
  }
  InitDamage();
  InitBuffers();
}

ScreenCapturerX11::~ScreenCapturerX11() {
  if (display_ == nullptr) return;
  if (lost_.load()) {
    // No request reaches a lost server, and Xlib's state after the loss must
    // not be entered again (a close from another thread may wait on it for
    // good): only this side's memory is freed, and the descriptor closed.
    shm_attached_ = false;
    ReleaseBuffers();
    ForgetConnectionLoss(display_);
    close(ConnectionNumber(display_));
    return;
  }
  ReleaseBuffers();
  if (damage_region_ != 0) XFixesDestroyRegion(display_, damage_region_);
  if (damage_ != 0) XDamageDestroy(display_, damage_);
  if (saver_suspended_) XScreenSaverSuspend(display_, False);
  // Watched until closed: the server may be found gone by the close itself.
  XCloseDisplay(display_);
  ForgetConnectionLoss(display_);
}

void ScreenCapturerX11::Start(Callback* callback) { callback_ = callback; }

void ScreenCapturerX11::InitDamage() {
  int damage_event_base = 0, damage_error_base = 0, fixes_event_base = 0, fixes_error_base = 0;
  int major = 0, minor = 0;
  if (!XDamageQueryExtension(display_, &damage_event_base, &damage_error_base) ||
      !XDamageQueryVersion(display_, &major, &minor) ||
      !XFixesQueryExtension(display_, &fixes_event_base, &fixes_error_base)) {
    VKX_LOGGER("kzpc_rte").info("screen capture: no DAMAGE extension, every capture reads the whole screen");
    return;
  }
  int fixes_major = 2, fixes_minor = 0;
  XFixesQueryVersion(display_, &fixes_major, &fixes_minor);
  XErrorTrap trap(display_);
  // Each capture asks for the damage itself, in order after everything the
  // server drew before it: a notification still on its way cannot make a
  // capture miss a change. The notifications (the fewest this level sends)
  // are only drained with the other events.
  damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
  damage_region_ = XFixesCreateRegion(display_, nullptr, 0);
  if (trap.GetLastErrorAndDisable() != 0) {
    VKX_LOGGER("kzpc_rte").error("screen capture: DAMAGE refused, every capture reads the whole screen");
    XErrorTrap cleanup(display_);
    if (damage_region_ != 0) XFixesDestroyRegion(display_, damage_region_);
    if (damage_ != 0) XDamageDestroy(display_, damage_);
    cleanup.GetLastErrorAndDisable();
    damage_ = 0;
    damage_region_ = 0;
  }
}

bool ScreenCapturerX11::TakeDamage(DesktopRegion* updated) {
  XErrorTrap trap(display_);
  // The repair is everything: the damage so far moves into damage_region_
  // (or is dropped) and collecting starts afresh.
  XDamageSubtract(display_, damage_, 0, updated != nullptr ? damage_region_ : 0);
  if (updated == nullptr) return trap.GetLastErrorAndDisable() == 0;
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(display_, damage_region_, &count);
  // Xlib allocates even an empty list: null means the fetch failed.
  const bool ok = trap.GetLastErrorAndDisable(false) == 0 && rects != nullptr;
  const DesktopRect area = DesktopRect::MakeSize(size_);
  for (int i = 0; ok && i < count; ++i) {
    DesktopRect rect = DesktopRect::MakeXYWH(rects[i].x - origin_.x(), rects[i].y - origin_.y(), rects[i].width,
                                             rects[i].height);
    rect.IntersectWith(area);
    updated->AddRect(rect);
  }
  if (rects != nullptr) XFree(rects);
  return ok;
}

bool ScreenCapturerX11::InitBuffers() {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, root_, &attributes)) return false;
  const MacDesktopConfiguration config =
      MacDesktopConfiguration::GetCurrent(display_, MacDesktopConfiguration::TopLeftOrigin);
  const DesktopRect area = config.CapturedArea(attributes.width, attributes.height);
  size_ = area.size();
  origin_ = area.top_left();
  dpi_ = static_cast<int>(96.0f * (config.dip_to_pixel_scale > 0.0f ? config.dip_to_pixel_scale : 1.0f));
  if (!options_.use_shared_memory() || !XShmQueryExtension(display_)) return true;

  XErrorTrap trap(display_);
  shm_image_ = XShmCreateImage(display_, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr,
                               &shm_info_, static_cast<unsigned>(size_.width()), static_cast<unsigned>(size_.height()));
  if (shm_image_ != nullptr) {
    shm_info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shm_image_->bytes_per_line) * shm_image_->height,
                             IPC_CREAT | 0600);
    if (shm_info_.shmid != -1) {
      void* address = shmat(shm_info_.shmid, nullptr, 0);
      if (address != reinterpret_cast<void*>(-1)) {
        shm_info_.shmaddr = shm_image_->data = static_cast<char*>(address);
        shm_info_.readOnly = False;
        shm_attached_ = XShmAttach(display_, &shm_info_);
        XSync(display_, False);
      }
      // Removed now; it lives until both sides detach.
      shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    }
  }
  if (trap.GetLastErrorAndDisable() != 0) shm_attached_ = false;
  if (!shm_attached_) ReleaseBuffers();
  return true;
}

void ScreenCapturerX11::ReleaseBuffers() {
  if (shm_image_ != nullptr) {
    if (shm_attached_) {
      XErrorTrap trap(display_);
      XShmDetach(display_, &shm_info_);
      trap.GetLastErrorAndDisable();
    }
    if (shm_info_.shmaddr != nullptr) shmdt(shm_info_.shmaddr);
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
  }
  shm_image_ = nullptr;
  shm_attached_ = false;
  shm_info_ = XShmSegmentInfo();
}

void ScreenCapturerX11::HandleEvents() {
  bool resized = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (has_randr_ && event.type == randr_event_base_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      resized = true;
    }
  }
  if (resized) {
    ReleaseBuffers();
    InitBuffers();
    whole_screen_ = true;
  }
}

bool ScreenCapturerX11::ConvertImage(XImage* image) {
  const int width = size_.width();
  const int height = size_.height();
  if (image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
      image->blue_mask == 0xff && image->byte_order == LSBFirst) {
    // Already B, G, R, x in memory: hand out the image rows as they are.
    frame_data_ = reinterpret_cast<uint8_t*>(image->data);
    frame_stride_ = image->bytes_per_line;
    return true;
  }
  converted_.resize(static_cast<size_t>(width) * height * DesktopFrame::kBytesPerPixel);
  auto shift_of = [](unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    return shift;
  };
  auto scale = [](unsigned long value, unsigned long max) -> uint8_t {
    return max == 0 ? 0 : static_cast<uint8_t>(value * 255 / max);
  };
  const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
  const unsigned long rmax = image->red_mask >> rs, gmax = image->green_mask >> gs, bmax = image->blue_mask >> bs;
  for (int y = 0; y < height; ++y) {
    uint8_t* out = &converted_[static_cast<size_t>(y) * width * DesktopFrame::kBytesPerPixel];
    for (int x = 0; x < width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      out[0] = scale((pixel & image->blue_mask) >> bs, bmax);
      out[1] = scale((pixel & image->green_mask) >> gs, gmax);
      out[2] = scale((pixel & image->red_mask) >> rs, rmax);
      out[3] = 0xff;
      out += DesktopFrame::kBytesPerPixel;
    }
  }
  frame_data_ = converted_.data();
  frame_stride_ = width * DesktopFrame::kBytesPerPixel;
  return true;
}

bool ScreenCapturerX11::ReadScreen() {
  if (shm_image_ != nullptr) {
    bool read = false;
    {
      XErrorTrap trap(display_);
      Bool ok = XShmGetImage(display_, root_, shm_image_, origin_.x(), origin_.y(), AllPlanes);
      read = trap.GetLastErrorAndDisable() == 0 && ok;
    }
    if (read) return ConvertImage(shm_image_);
    if (lost_.load()) return false;
    // Out of the trap: the release traps its detach on its own.
    ReleaseBuffers();  // fall back to plain reads from now on
    whole_screen_ = true;
  }
  XErrorTrap trap(display_);
  XImage* image = XGetImage(display_, root_, origin_.x(), origin_.y(), static_cast<unsigned>(size_.width()),
                            static_cast<unsigned>(size_.height()), AllPlanes, ZPixmap);
  if (trap.GetLastErrorAndDisable() != 0 || image == nullptr) {
    if (image != nullptr) XDestroyImage(image);
    return false;
  }
  // The image is freed here, so its pixels are always copied.
  bool ok = true;
  if (image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
      image->blue_mask == 0xff && image->byte_order == LSBFirst) {
    const size_t row = static_cast<size_t>(size_.width()) * DesktopFrame::kBytesPerPixel;
    converted_.resize(row * size_.height());
    for (int y = 0; y < size_.height(); ++y) {
      std::memcpy(&converted_[row * y], image->data + static_cast<size_t>(image->bytes_per_line) * y, row);
    }
    frame_data_ = converted_.data();
    frame_stride_ = static_cast<int>(row);
  } else {
    ok = ConvertImage(image);
  }
  XDestroyImage(image);
  return ok;
}

void ScreenCapturerX11::Capture(const DesktopRegion&) {
  if (callback_ == nullptr) return;
  if (display_ == nullptr || size_.is_empty() || lost_.load()) {
    callback_->OnCaptureCompleted(nullptr);
    return;
  }
  const int64_t start = options_.clock()->TimeInMilliseconds();
  HandleEvents();
  if (lost_.load()) {
    callback_->OnCaptureCompleted(nullptr);
    return;
  }
  DesktopRegion updated;
  bool read = true;
  if (damage_ != 0) {
    // Taken before the read: what is drawn from here on is reported next time.
    if (!TakeDamage(whole_screen_ ? nullptr : &updated)) whole_screen_ = true;
    read = whole_screen_ || !updated.is_empty();
  }
  if (read && !ReadScreen()) {
    whole_screen_ = true;
    callback_->OnCaptureCompleted(nullptr);
    return;
  }
  if (whole_screen_ || damage_ == 0) updated.SetRect(DesktopRect::MakeSize(size_));
  whole_screen_ = false;
  DesktopFrame* frame = new BorrowedFrame(size_, frame_stride_, frame_data_);
  frame->mutable_updated_region()->Swap(&updated);
  frame->set_dpi(DesktopVector(dpi_, dpi_));
  frame->set_capture_time_ms(options_.clock()->TimeInMilliseconds() - start);
  callback_->OnCaptureCompleted(frame);
}

}  // namespace

ScreenCapturer* ScreenCapturer::Create() { return Create(DesktopCaptureOptions::CreateDefault()); }

ScreenCapturer* ScreenCapturer::Create(const DesktopCaptureOptions& options) { return new ScreenCapturerX11(options); }

}  // namespace webrtc
