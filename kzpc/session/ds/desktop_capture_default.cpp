// Until the screen capture path is linked in, the session drives a capture
// path that reports it cannot stream, so a desktop projection still runs its
// signalling and the failure shows in the log.
#include "common/logging/message_logger.h"
#include "kzpc/session/ds/desktop_capture.h"

namespace {

class UnavailableDesktopCapture : public DesktopCapture {
 public:
  int startDesktopCapture(const std::string*, int, int, int, const char*) override {
    VKX_LOGGER(nullptr).error("ERROR in startVideoCapture");
    return -1;
  }
  int stopDesktopCapture() override {
    VKX_LOGGER(nullptr).info("is_start_capture is false");
    return 0;
  }
};

}  // namespace

std::unique_ptr<DesktopCapture> CreateDefaultDesktopCapture() {
  return std::unique_ptr<DesktopCapture>(new UnavailableDesktopCapture());
}
