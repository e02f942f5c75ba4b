// The desktop video path as the projection session drives it.
//
// startDesktopCapture builds one engine channel that captures the main
// screen, encodes it as H.264 (payload 125) under the screen-sharing settings
// and sends one RTP stream to each of one or two boxes, RTCP coming back from
// the first box; boxes newer than "1.0.8.20150311" also get the cursor on UDP
// 37519, older ones see it drawn into the picture. stopDesktopCapture tears it
// all down. Start (session thread) and stop (the stopping thread) are
// serialised by the proxy's lock; RTCP arrives on the transport's receive
// thread without it. Owns the engine, transports, camera and cursor thread.
#ifndef KZPC_VIRTUAL_CAMERA_DESKTOP_CAPTURE_PROXY_H_
#define KZPC_VIRTUAL_CAMERA_DESKTOP_CAPTURE_PROXY_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kzpc/udp_transport/data_receiver.h"
#include "kzpc/virtual_camera/cursor_channel.h"
#include "kzpc/virtual_camera/desktop_capture.h"
#include "webrtc/modules/desktop_capture/mouse_cursor_monitor.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/thread_wrapper.h"

namespace webrtc {
class VideoEngine;
class ViEBase;
class ViECapture;
class ViECodec;
class ViENetwork;
class ViERTP_RTCP;
namespace test {
class UdpTransport;
}
}  // namespace webrtc
class VirtualCamera;

class DesktopCaptureProxy : public rtc::IDataReceiver,
                            public webrtc::MouseCursorMonitor::Callback,
                            public DesktopCapture {
 public:
  DesktopCaptureProxy();
  // Stops a capture that still runs, as stopDesktopCapture does.
  ~DesktopCaptureProxy() override;

  // 0 started (or already running), -1 failed (nothing is left running).
  int startDesktopCapture(const std::string* server_ips, int count, int port, int video_quality,
                          const char* box_version) override;
  // 0 always.
  int stopDesktopCapture() override;

  void on_packet(const char* data, int length, const char* ip, int port) override;
  void on_rtcp_packet(const char* data, int length, const char* ip, int port) override;

  void OnMouseCursor(webrtc::MouseCursor* cursor) override;
  void OnMouseCursorPosition(webrtc::MouseCursorMonitor::CursorState state,
                             const webrtc::DesktopVector& position) override;

  static bool runCursorCapture(void* object);
  bool cursorCaptureProcess();

  // RTCP datagrams dropped because they did not come from the first box.
  int dropped_rtcp() const { return dropped_rtcp_.load(); }
  bool cursor_channel_enabled() const { return enable_cursor_channel; }

 private:
  int startVideoCapture(const std::string* server_ips, int port, int video_quality);
  int stopVideoCapture();
  int setupCursorChannel(const std::string* server_ips);
  void sendCursorPacket(const std::vector<uint8_t>& packet);

  webrtc::VideoEngine* video_engine = nullptr;
  webrtc::ViEBase* vie_base = nullptr;
  webrtc::ViERTP_RTCP* vie_rtp_rtcp = nullptr;
  webrtc::ViECapture* vie_capture = nullptr;
  webrtc::ViECodec* vie_codec = nullptr;
  webrtc::ViENetwork* vie_network = nullptr;
  std::unique_ptr<webrtc::CriticalSectionWrapper> critsect;
  webrtc::test::UdpTransport* rtp_transport[2] = {nullptr, nullptr};
  int video_channel = -1;
  bool is_start_capture = false;
  int link_num = 0;
  std::unique_ptr<VirtualCamera> virtual_camera;
  bool enable_cursor_channel = false;
  bool channel_created_ = false;
  std::string rtcp_source_;  // the first box: the only sender of RTCP we take
  std::atomic<int> dropped_rtcp_{0};

  // Cursor channel; touched only by the build, the teardown and the cursor thread.
  webrtc::test::UdpTransport* cursor_transport[2] = {nullptr, nullptr};
  std::unique_ptr<webrtc::MouseCursorMonitor> mouse_monitor;
  std::unique_ptr<webrtc::ThreadWrapper> cursor_thread;
  CursorChannel cursor_channel{[this](const std::vector<uint8_t>& packet) { sendCursorPacket(packet); }};
};

#endif  // KZPC_VIRTUAL_CAMERA_DESKTOP_CAPTURE_PROXY_H_
