// The desktop video path as the projection session drives it.
//
// The session creates one in init and keeps it for the life of the process;
// both calls come from the session thread. The real implementation captures
// the screen and streams it to the boxes; tests use a recording fake.
#ifndef KZPC_VIRTUAL_CAMERA_DESKTOP_CAPTURE_H_
#define KZPC_VIRTUAL_CAMERA_DESKTOP_CAPTURE_H_

#include <functional>
#include <memory>
#include <string>

class DesktopCapture {
 public:
  virtual ~DesktopCapture() = default;
  // Streams to the first `count` of `server_ips` at `port`; 0 or -1. A second
  // start while one runs returns 0 and changes nothing.
  virtual int startDesktopCapture(const std::string* server_ips, int count, int port, int video_quality,
                                  const char* box_version) = 0;
  // Stops a running capture; 0.
  virtual int stopDesktopCapture() = 0;
};

using DesktopCaptureFactory = std::function<std::unique_ptr<DesktopCapture>()>;

// The capture path this build projects with.
std::unique_ptr<DesktopCapture> CreateDefaultDesktopCapture();

#endif  // KZPC_VIRTUAL_CAMERA_DESKTOP_CAPTURE_H_
