/*
 * Binds the abstract DesktopCapture to DesktopCaptureProxy, which callers need not include.
 */
#include "kzpc/virtual_camera/desktop_capture.h"

#include "kzpc/virtual_camera/desktop_capture_proxy.h"

std::unique_ptr<DesktopCapture> CreateDefaultDesktopCapture() {
  return std::unique_ptr<DesktopCapture>(new DesktopCaptureProxy());
}
