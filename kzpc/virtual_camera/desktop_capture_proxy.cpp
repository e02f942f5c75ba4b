/*
 * Builds and tears down the whole desktop path: engine, screen camera, codec, UDP transports and
 * cursor thread. startDesktopCapture sets link_num and enable_cursor_channel, which the private
 * build reads, and a failed build goes through the same teardown as a stop. Pictures pass from the
 * virtual camera through one engine channel to the RTP transports. Beside them the cursor thread
 * polls the monitor, whose callbacks go through cursor_channel to sendCursorPacket. Teardown has
 * to end each thread before it frees what that thread uses.
 */
#include "kzpc/virtual_camera/desktop_capture_proxy.h"

#include <cstring>

#include "common/io/file_stream.h"
#include "common/io/name_bytes.h"
#include "common/logging/message_logger.h"
#include "common/platform/shared_dir.h"
#include "kzpc/udp_transport/udp_transport.h"
#include "kzpc/virtual_camera/virtual_camera.h"
#include "webrtc/system_wrappers/sleep.h"
#include "webrtc/system_wrappers/trace.h"
#include "webrtc/video_engine/include/video_engine.h"
#include "webrtc/video_engine/include/vie_base.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/include/vie_network.h"
#include "webrtc/video_engine/include/vie_rtp_rtcp.h"

#define PROXY_LOG VKX_LOGGER(nullptr)

namespace {

constexpr unsigned int kLocalSsrc = 0x5A5A5A5A;
constexpr int kRedPayloadType = 96;
constexpr int kFecPayloadType = 97;
constexpr int kFramePropertyExtensionId = 4;
constexpr int kRtpTypeOfService = 34;
// Added to the boxes' RTP port to get the local receive port: boxes at 5000 mean 5008 here.
constexpr int kLocalPortOffset = 8;
constexpr uint16_t kCursorPort = 37519;
constexpr char kCursorVersionFloor[] = "1.0.8.20150311";
constexpr char kMarkerFile[] = "//Users//Shared//qz_config";

// Byte-wise comparison, as the boxes' version texts have always been
// compared ("1.0.10..." sorts below "1.0.8...").
bool VersionAboveCursorFloor(const char* version) {
  // Strictly above: the floor version itself gets no cursor channel, and neither does a null
  // version. "1.0.9.20160101" passes because '9' sorts after '8' at the fifth character.
  return version != nullptr && std::strcmp(version, kCursorVersionFloor) > 0;
}

// The marker counts only as a regular file of its own name: no link is
// followed, and a FIFO or a device there is never waited on. The path's
// bytes are kept as they are.
bool MarkerFilePresent() {
  std::string path = VKX::vk_map_shared_path(kMarkerFile);
  // Without a mapped path there is nothing to open, which counts as no marker.
  if (path.empty()) return false;
  VKX::FileInputStream marker(VKX::File(VKX::privt::nameFromBytes(path.c_str())), true);
  return marker.isOpen();
}

}  // namespace

DesktopCaptureProxy::DesktopCaptureProxy() : critsect(webrtc::CriticalSectionWrapper::CreateCriticalSection()) {}

// A capture still running is stopped first: its threads use what goes here.
DesktopCaptureProxy::~DesktopCaptureProxy() {
  // The flag is read before the lock is taken, so no other thread may still be in start or stop
  // when the proxy is destroyed.
  if (is_start_capture) stopDesktopCapture();
}

int DesktopCaptureProxy::startDesktopCapture(const std::string* server_ips, int count, int port, int video_quality,
                                             const char* box_version) {
  PROXY_LOG.info("%s enter", "startDesktopCapture");
  webrtc::CriticalSectionScoped lock(critsect.get());
  // Comes before the argument checks, so a repeated start returns 0 even with other addresses or a
  // bad count.
  if (is_start_capture) return 0;
  // The upper limit is the size of the rtp_transport and cursor_transport arrays; server_ips must
  // hold at least count entries.
  if (server_ips == nullptr || count < 1 || count > 2) {
    PROXY_LOG.error("ERROR in startVideoCapture");
    return -1;
  }
  // Decided before the build, which uses it both to set up the cursor channel and to choose
  // whether the camera draws the cursor.
  enable_cursor_channel = VersionAboveCursorFloor(box_version);
  // The marker is looked up at each start, so adding or removing it takes effect with the next
  // capture, not the running one.
  webrtc::Trace::set_level_filter(MarkerFilePresent() ? 0x4004 : 4);
  // The build loops over link_num boxes, so it must be set first.
  link_num = count;
  if (startVideoCapture(server_ips, port, video_quality) != 0) {
    PROXY_LOG.error("ERROR in startVideoCapture");
    // Nothing of a failed build stays behind: threads, transports and ports
    // are released, so the next start begins clean.
    stopVideoCapture();
    // is_start_capture was never set, so a later call tries the build again instead of returning 0
    // early.
    link_num = 0;
    return -1;
  }
  is_start_capture = true;
  PROXY_LOG.info("%s leave", "startDesktopCapture");
  return 0;
}

int DesktopCaptureProxy::stopDesktopCapture() {
  PROXY_LOG.info("%s enter", "stopDesktopCapture");
  webrtc::CriticalSectionScoped lock(critsect.get());
  if (is_start_capture) {
    stopVideoCapture();
    is_start_capture = false;
    link_num = 0;
  } else {
    PROXY_LOG.info("is_start_capture is false");
  }
  PROXY_LOG.info("%s leave", "stopDesktopCapture");
  return 0;
}

// Returns -1 from the function that uses it and frees nothing; startDesktopCapture does the
// cleanup. The do-while makes it one statement, so it fits after an if without braces.
#define FAIL(message)            \
  do {                           \
    PROXY_LOG.error(message);    \
    return -1;                   \
  } while (0)

// Runs under the lock taken by startDesktopCapture. Each object is stored in its member as soon as
// it exists, so that stopVideoCapture can find and release a half-finished build.
int DesktopCaptureProxy::startVideoCapture(const std::string* server_ips, int port, int video_quality) {
  PROXY_LOG.info("%s enter", "startVideoCapture");
  video_engine = webrtc::VideoEngine::Create();
  if (video_engine == nullptr) FAIL("ERROR in VideoEngine::Create");
  vie_base = webrtc::ViEBase::GetInterface(video_engine);
  if (vie_base == nullptr) FAIL("ERROR in ViEBase::GetInterface");
  if (vie_base->Init() != 0) FAIL("ERROR in ViEBase::Init");
  vie_rtp_rtcp = webrtc::ViERTP_RTCP::GetInterface(video_engine);
  if (vie_rtp_rtcp == nullptr) FAIL("ERROR in ViERTP_RTCP::GetInterface");
  if (vie_base->CreateChannel(video_channel) != 0) FAIL("ERROR in ViEBase::CreateChannel");
  // Tells the teardown that video_channel names a real channel; before this point, channel calls
  // there are skipped.
  channel_created_ = true;
  if (vie_rtp_rtcp->SetLocalSSRC(video_channel, kLocalSsrc, webrtc::kViEStreamTypeNormal, 0) != 0) {
    FAIL("ERROR in SetLocalSSRC");
  }
  if (vie_rtp_rtcp->SetHybridNACKFECStatus(video_channel, true, kRedPayloadType, kFecPayloadType) != 0) {
    PROXY_LOG.error("ERROR in setNACKFEC(), protectionMode:%d", 2);
    return -1;
  }
  if (vie_rtp_rtcp->SetRembStatus(video_channel, true, true) != 0) FAIL("ERROR in SetRembStatus()");
  if (vie_rtp_rtcp->SetKeyFrameRequestMethod(video_channel, webrtc::kViEKeyFrameRequestPliRtcp) != 0) {
    FAIL("ERROR in SetKeyFrameRequestMethod()");
  }
  if (vie_rtp_rtcp->SetSendVideoFramePropertyStatus(video_channel, true, kFramePropertyExtensionId) != 0) {
    FAIL("ERROR in SetSendVideoFramePropertyStatus()");
  }
  vie_capture = webrtc::ViECapture::GetInterface(video_engine);
  if (vie_capture == nullptr) FAIL("ERROR in ViECapture::GetInterface");
  vie_codec = webrtc::ViECodec::GetInterface(video_engine);
  if (vie_codec == nullptr) FAIL("ERROR in ViECodec::GetInterface");
  // Needs video_channel, from which the cursor transport id is derived. The cursor thread is only
  // created here and starts at the end of the build.
  if (enable_cursor_channel && setupCursorChannel(server_ips) != 0) return -1;

  virtual_camera.reset(new VirtualCamera(vie_capture));
  // The argument is the inverse of the cursor channel: the cursor is drawn into the picture just
  // when no cursor packets are sent, so a box doesn't show it twice.
  if (!virtual_camera->StartDesktopCapture(!enable_cursor_channel)) FAIL("ERROR in StartDesktopCapture()");
  if (vie_capture->ConnectCaptureDevice(virtual_camera->capture_id(), video_channel) != 0) {
    FAIL("ERROR in ConnectCaptureDevice()");
  }
  if (vie_codec->SetAllowAdjustVideoExperience(video_channel, true, false) != 0) {
    FAIL("ERROR in SetAllowAdjustVideoExperience()");
  }
  if (vie_codec->EnableCrop(video_channel, 0) != 0) FAIL("ERROR in EnableCrop()");

  webrtc::VideoCodec codec;
  std::memset(&codec, 0, sizeof(codec));
  // Starts from the engine's own settings for the OpenH264 entry; the fields assigned below then
  // replace the ones that matter for this stream.
  for (int index = 0; index < vie_codec->NumberOfCodecs(); ++index) {
    vie_codec->GetCodec(static_cast<unsigned char>(index), codec);
    if (codec.codecType == webrtc::kVideoCodecOpenH264) break;
  }
  codec.codecType = webrtc::kVideoCodecOpenH264;
  std::strncpy(codec.plName, "OPENH264", sizeof(codec.plName) - 1);
  codec.plType = 125;
  // Both qualities share the 4000 kbit/s ceiling. Quality 0 has 1920 x 1080 x 18, about 37.3
  // million pixels a second, and quality 1 has 1280 x 720 x 20, about 18.4 million. Quality 1 can
  // thus spend about twice the bits per pixel, which goes with its lower qpMax.
  if (video_quality == 0) {
    codec.width = 1920;
    codec.height = 1080;
    codec.startBitrate = 1600;
    codec.maxBitrate = 4000;
    codec.minBitrate = 1000;
    codec.maxFramerate = 18;
    codec.qpMax = 48;
  } else if (video_quality == 1) {
    codec.width = 1280;
    codec.height = 720;
    codec.startBitrate = 1200;
    codec.maxBitrate = 4000;
    codec.minBitrate = 800;
    codec.maxFramerate = 20;
    codec.qpMax = 36;
  }
  codec.codecSpecific.OpenH264.numberOfTemporalLayers = 1;
  codec.codecSpecific.OpenH264.keyFrameInterval = 2;
  codec.numberOfSimulcastStreams = 1;
  codec.mode = webrtc::kScreensharing;
  codec.implType = webrtc::kVideoCodecImplDesktop;
  vie_codec->SetSendCodec(video_channel, codec);
  vie_codec->SetVideoAdjustStrategy(video_channel, video_quality);

  vie_network = webrtc::ViENetwork::GetInterface(video_engine);
  if (vie_network == nullptr) FAIL("ERROR in ViENetwork::GetInterface");
  // Each transport is registered on the same channel, so the picture is encoded once and the boxes
  // receive the same RTP packets.
  for (int i = 0; i < link_num; ++i) {
    uint8_t threads = 1;
    rtp_transport[i] = webrtc::test::UdpTransport::Create(video_channel, threads);
    if (rtp_transport[i] == nullptr) FAIL("ERROR in UdpTransport::Create()");
    if (vie_network->RegisterSendTransport(video_channel, *rtp_transport[i]) != 0) {
      FAIL("ERROR in RegisterSendTransport()");
    }
    if (rtp_transport[i]->InitializeSendSockets(server_ips[i].c_str(), static_cast<uint16_t>(port), 0) != 0) {
      FAIL("ERROR in InitializeSendSockets()");
    }
    // Only the marking of the packets is lost when this fails, so the start goes on.
    if (rtp_transport[i]->SetToS(kRtpTypeOfService, true) != 0) PROXY_LOG.error("ERROR in SetToS()");
  }
  // RTCP is taken from the first box only; anything else is dropped.
  rtcp_source_ = server_ips[0];
  rtp_transport[0]->SetFilterIP(rtcp_source_.c_str());
  // Failing to open or start the receive side is logged but doesn't end the start: video still
  // goes out, only without RTCP coming back.
  if (rtp_transport[0]->InitializeReceiveSockets(this, static_cast<uint16_t>(port + kLocalPortOffset), nullptr,
                                                  nullptr, 0) != 0) {
    PROXY_LOG.error("ERROR in InitializeReceiveSockets()");
  }
  if (rtp_transport[0]->StartReceiving(500) != 0) PROXY_LOG.error("ERROR in StartReceiving()");
  if (vie_base->StartReceive(video_channel) != 0) FAIL("ERROR in ViENetwork::StartReceive");
  if (vie_base->StartSend(video_channel) != 0) FAIL("ERROR in ViENetwork::StartSend");
  // Started last, when the monitor, the cursor transports and link_num that its passes use are all
  // in place.
  if (enable_cursor_channel && cursor_thread) {
    unsigned int id = 0;
    cursor_thread->Start(id);
  }
  PROXY_LOG.info("%s leave", "startVideoCapture");
  return 0;
}

// Prepares the monitor, one transport per box and the thread, in that order, but sends nothing
// yet. On failure it returns -1 and leaves the parts already made to stopVideoCapture.
int DesktopCaptureProxy::setupCursorChannel(const std::string* server_ips) {
  mouse_monitor.reset(
      webrtc::MouseCursorMonitor::CreateForScreen(webrtc::DesktopCaptureOptions::CreateDefault(), -1));
  if (!mouse_monitor) FAIL("ERROR in MouseCursorMonitor::CreateForScreen()");
  cursor_channel.set_monitor(mouse_monitor.get());
  // The monitor reports shape and position to this proxy, which hands both on to cursor_channel.
  mouse_monitor->Init(this, webrtc::MouseCursorMonitor::SHAPE_AND_POSITION);
  for (int i = 0; i < link_num; ++i) {
    uint8_t threads = 1;
    // The id is one above the video channel's, for example 1 beside channel 0. sendCursorPacket
    // must pass the same id.
    cursor_transport[i] = webrtc::test::UdpTransport::Create(video_channel + 1, threads);
    if (cursor_transport[i] == nullptr) FAIL("ERROR in UdpTransport::Create()");
    if (cursor_transport[i]->InitializeSendSockets(server_ips[i].c_str(), kCursorPort, 0) != 0) {
      FAIL("ERROR in InitializeSendSockets()");
    }
  }
  cursor_thread.reset(webrtc::ThreadWrapper::CreateThread(&DesktopCaptureProxy::runCursorCapture, this,
                                                          webrtc::kNormalPriority, nullptr));
  if (!cursor_thread) FAIL("ERROR in ThreadWrapper::CreateThread");
  return 0;
}

#undef FAIL

int DesktopCaptureProxy::stopVideoCapture() {
  PROXY_LOG.info("%s enter", "stopVideoCapture");
  // Every step tolerates a partial build, so a failed start unwinds here too.
  if (rtp_transport[0] != nullptr && rtp_transport[0]->Receiving() && rtp_transport[0]->StopReceiving() != 0) {
    PROXY_LOG.error("ERROR in StopReceiving()");
  }
  // The channel stops receiving and sending before the camera is disconnected and the channel
  // deleted.
  if (vie_base != nullptr && channel_created_) {
    if (vie_base->StopReceive(video_channel) != 0) PROXY_LOG.error("ERROR in ViEBase::StopReceive");
    if (vie_base->StopSend(video_channel) != 0) PROXY_LOG.error("ERROR in ViEBase::StopSend");
  }
  if (vie_capture != nullptr && channel_created_ && virtual_camera &&
      vie_capture->DisconnectCaptureDevice(video_channel) != 0) {
    PROXY_LOG.error("ERROR in ViECapture::DisconnectCaptureDevice");
  }
  if (vie_base != nullptr && channel_created_ && vie_base->DeleteChannel(video_channel) != 0) {
    PROXY_LOG.error("ERROR in ViEBase::DeleteChannel");
  }
  channel_created_ = false;
  // Destroyed after the channel that sends through them, so the engine has no channel left that
  // could call a freed transport.
  for (auto*& transport : rtp_transport) {
    if (transport != nullptr) webrtc::test::UdpTransport::Destroy(transport);
    transport = nullptr;
  }
  // Release returns the references still held on an interface, so any sum above zero means that
  // one was taken more often than released.
  int remaining = 0;
  if (vie_codec != nullptr) remaining += vie_codec->Release();
  if (vie_capture != nullptr) remaining += vie_capture->Release();
  if (vie_rtp_rtcp != nullptr) remaining += vie_rtp_rtcp->Release();
  if (vie_network != nullptr) remaining += vie_network->Release();
  if (vie_base != nullptr) remaining += vie_base->Release();
  if (remaining > 0) PROXY_LOG.error("ERROR: Could not release all interfaces");
  vie_codec = nullptr;
  vie_network = nullptr;
  vie_rtp_rtcp = nullptr;
  vie_base = nullptr;

  // The thread must be stopped before the monitor and the cursor transports go, since a pass uses
  // both: Capture calls back into this object and ends in sendCursorPacket.
  if (cursor_thread) cursor_thread->Stop();
  cursor_thread.reset();
  // Takes the raw pointer out of cursor_channel before the monitor behind it is destroyed.
  cursor_channel.set_monitor(nullptr);
  mouse_monitor.reset();
  for (auto*& transport : cursor_transport) {
    if (transport != nullptr) webrtc::test::UdpTransport::Destroy(transport);
    transport = nullptr;
  }
  // The camera delivers into the engine, so it has to stop before the engine is deleted below.
  if (virtual_camera) virtual_camera->StopDesktopCapture();
  virtual_camera.reset();
  vie_capture = nullptr;
  if (video_engine != nullptr && !webrtc::VideoEngine::Delete(video_engine)) {
    PROXY_LOG.error("ERROR in VideoEngine::Delete");
  }
  video_engine = nullptr;
  PROXY_LOG.info("%s leave", "stopVideoCapture");
  return 0;
}

// Required by the receiver interface; the boxes send back no media that is used here, only RTCP.
void DesktopCaptureProxy::on_packet(const char*, int, const char*, int) {}

void DesktopCaptureProxy::on_rtcp_packet(const char* data, int length, const char* ip, int port) {
  // Compares text, not addresses: the sender must be spelled exactly as the first entry given to
  // the start. A null sender is dropped and counted too.
  if (ip == nullptr || rtcp_source_ != ip) {
    ++dropped_rtcp_;
    return;
  }
  PROXY_LOG.error("receive rtcp from:%s, port:%d!", ip, port);
  // One read into a local, so that the null test and the call use the same pointer.
  webrtc::ViENetwork* network = vie_network;
  if (network != nullptr) network->ReceivedRTCPPacket(video_channel, data, length);
}

// The thread wrapper calls a plain function; object is the proxy given to CreateThread in
// setupCursorChannel.
bool DesktopCaptureProxy::runCursorCapture(void* object) {
  return static_cast<DesktopCaptureProxy*>(object)->cursorCaptureProcess();
}

// One pass of the cursor thread. Returning true asks the wrapper to call again, so the loop ends
// through Stop and not from here.
bool DesktopCaptureProxy::cursorCaptureProcess() {
  if (mouse_monitor) mouse_monitor->Capture();
  // Limits polling to about 50 passes a second (1000 / 20), and can hold up a Stop by about that
  // one sleep.
  webrtc::SleepMs(20);
  return true;
}

void DesktopCaptureProxy::OnMouseCursor(webrtc::MouseCursor* cursor) { cursor_channel.OnMouseCursor(cursor); }

void DesktopCaptureProxy::OnMouseCursorPosition(webrtc::MouseCursorMonitor::CursorState state,
                                                const webrtc::DesktopVector& position) {
  cursor_channel.OnMouseCursorPosition(state, position);
}

// Called by cursor_channel through the lambda given to it in the class. Every box gets the same
// bytes, and a slot without a transport is passed over.
void DesktopCaptureProxy::sendCursorPacket(const std::vector<uint8_t>& packet) {
  for (int i = 0; i < link_num && i < 2; ++i) {
    if (cursor_transport[i] != nullptr) {
      cursor_transport[i]->send_packet(video_channel + 1, reinterpret_cast<const char*>(packet.data()),
                                       static_cast<int>(packet.size()));
    }
  }
}
