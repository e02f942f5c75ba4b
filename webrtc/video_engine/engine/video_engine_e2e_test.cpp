// The capture proxy's call sequence against the engine on loopback: synthetic
// screen pictures pushed into the external capture device at 50 per second,
// the channel encodes them at the configured size and sends RTP to a UDP
// port where the independent Python reference receiver decodes the stream.
// The CPU rule reads a fixed, idle load (testing/cpu_load), and the pictures
// are awaited with a deadline: a busy machine makes the run slower, never
// shorter of pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/cpu_load/fixed_cpu_load.h"
#include "testing/loopback/udp_peer.h"
#include "testing/video/screen_content.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/video_engine/include/vie_base.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/include/vie_network.h"
#include "webrtc/video_engine/include/vie_rtp_rtcp.h"

namespace webrtc {
namespace {

// Sends RTP to 127.0.0.1:port and RTCP to port + 1, as the UDP transport does.
class LoopbackTransport : public Transport {
 public:
  explicit LoopbackTransport(uint16_t port) : port_(port) {}
  int SendPacket(int, const void* data, int len) override {
    ++rtp_packets;
    return socket_.SendTo(port_, data, static_cast<size_t>(len));
  }
  int SendRTCPPacket(int, const void* data, int len) override {
    return socket_.SendTo(static_cast<uint16_t>(port_ + 1), data, static_cast<size_t>(len));
  }
  std::atomic<int> rtp_packets{0};

 private:
  const uint16_t port_;
  testing_loopback::UdpPeer socket_;
};

// A port of 127.0.0.1 that was free a moment ago.
uint16_t FreeUdpPort() { return testing_loopback::UdpPeer().port(); }

// Until the receiver has its pictures: only a fault waits this long (the
// encoder's rate control skips about two pictures in three of this content,
// and a starved sanitizer build encodes about one a second).
constexpr int kPicturesWithinSeconds = 400;

// The moving window's pictures the pusher goes round.
constexpr size_t kDistinctPictures = 12;

struct Quality {
  int video_quality;
  int width, height;
  unsigned start, max, min;
  unsigned char frame_rate;
  unsigned qp_max;
};

// Test output names the quality instead of printing its bytes.
void PrintTo(const Quality& q, std::ostream* os) {
  *os << "quality " << q.video_quality << " (" << q.width << "x" << q.height << ")";
}

class EngineRoadTest : public ::testing::TestWithParam<Quality> {};

TEST_P(EngineRoadTest, ProxySequenceStreamsDecodableVideoAtTheConfiguredSize) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  testing_cpu::FixedCpuLoad idle;
  const Quality q = GetParam();
  const uint16_t port = FreeUdpPort();
  const std::string ready = ::testing::TempDir() + "v5_engine_rx_" + std::to_string(port) + ".ready";
  std::remove(ready.c_str());
  const std::string run = std::string("python3 ") + KZP_SOURCE_DIR +
                          "/tools/ref_receiver/ref_receiver.py --listen 127.0.0.1:" + std::to_string(port) +
                          " --frames 20 --timeout " + std::to_string(kPicturesWithinSeconds) +
                          " --idle " + std::to_string(kPicturesWithinSeconds) + " --ready-file " + ready;
  FILE* rx = popen(run.c_str(), "r");
  ASSERT_NE(nullptr, rx);
  const auto bound_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < bound_by) usleep(10000);
  ASSERT_EQ(0, access(ready.c_str(), F_OK)) << "the reference receiver never bound its port";
  std::remove(ready.c_str());

  // The build of the capture proxy, step by step.
  VideoEngine* engine = VideoEngine::Create();
  ASSERT_NE(nullptr, engine);
  ViEBase* base = ViEBase::GetInterface(engine);
  ASSERT_EQ(0, base->Init());
  ViERTP_RTCP* rtp_rtcp = ViERTP_RTCP::GetInterface(engine);
  int channel = -1;
  ASSERT_EQ(0, base->CreateChannel(channel));
  ASSERT_EQ(0, rtp_rtcp->SetLocalSSRC(channel, 0x5A5A5A5A, kViEStreamTypeNormal, 0));
  ASSERT_EQ(0, rtp_rtcp->SetHybridNACKFECStatus(channel, true, 96, 97));
  ASSERT_EQ(0, rtp_rtcp->SetRembStatus(channel, true, true));
  ASSERT_EQ(0, rtp_rtcp->SetKeyFrameRequestMethod(channel, kViEKeyFrameRequestPliRtcp));
  ASSERT_EQ(0, rtp_rtcp->SetSendVideoFramePropertyStatus(channel, true, 4));
  ViECapture* capture = ViECapture::GetInterface(engine);
  ViECodec* codec = ViECodec::GetInterface(engine);
  ASSERT_NE(nullptr, capture);
  ASSERT_NE(nullptr, codec);
  int capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(0, capture->AllocateExternalCaptureDevice(capture_id, external));
  ASSERT_EQ(0, capture->ConnectCaptureDevice(capture_id, channel));
  ASSERT_EQ(0, codec->SetAllowAdjustVideoExperience(channel, true, false));
  ASSERT_EQ(0, codec->EnableCrop(channel, 0));
  VideoCodec vc;
  ClearVideoCodec(&vc);
  for (int i = 0; i < codec->NumberOfCodecs(); ++i) {
    codec->GetCodec(static_cast<unsigned char>(i), vc);
    if (vc.codecType == kVideoCodecOpenH264) break;
  }
  ASSERT_EQ(kVideoCodecOpenH264, vc.codecType);
  std::strcpy(vc.plName, "OPENH264");
  vc.plType = 125;
  vc.width = static_cast<unsigned short>(q.width);
  vc.height = static_cast<unsigned short>(q.height);
  vc.startBitrate = q.start;
  vc.maxBitrate = q.max;
  vc.minBitrate = q.min;
  vc.maxFramerate = q.frame_rate;
  vc.qpMax = q.qp_max;
  vc.codecSpecific.OpenH264.numberOfTemporalLayers = 1;
  vc.codecSpecific.OpenH264.keyFrameInterval = 2;
  vc.numberOfSimulcastStreams = 1;
  vc.mode = kScreensharing;
  vc.implType = kVideoCodecImplDesktop;
  EXPECT_EQ(0, codec->SetSendCodec(channel, vc));
  EXPECT_EQ(0, codec->SetVideoAdjustStrategy(channel, q.video_quality));
  ViENetwork* network = ViENetwork::GetInterface(engine);
  LoopbackTransport transport(port);
  ASSERT_EQ(0, network->RegisterSendTransport(channel, transport));
  ASSERT_EQ(0, base->StartReceive(channel));
  ASSERT_EQ(0, base->StartSend(channel));

  // The desktop capture thread: 1080p screen pictures, 50 a second, until
  // the receiver is done. The pictures are made beforehand: drawing one costs
  // more than encoding it in a sanitizer build, which a busy machine cannot
  // spare.
  std::vector<std::vector<uint8_t>> pictures(kDistinctPictures, std::vector<uint8_t>(1920 * 1080 * 3 / 2));
  {
    testing_video::ScreenContent content(1920, 1080, testing_video::ScreenMotion::kMovingWindow);
    I420VideoFrame frame;
    for (size_t i = 0; i < pictures.size(); ++i) {
      content.Fill(static_cast<int>(i), &frame);
      ExtractBuffer(frame, pictures[i].size(), pictures[i].data());
    }
  }
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    std::vector<uint8_t> buffer(pictures[0].size());
    auto next = std::chrono::steady_clock::now();
    for (size_t i = 0; !stop.load(); ++i) {
      buffer = pictures[i % pictures.size()];
      external->IncomingFrame(buffer.data(), static_cast<unsigned>(buffer.size()), 1920, 1080, kVideoI420, 0);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });
  char line[8192] = {};
  const bool read = fgets(line, sizeof(line), rx) != nullptr;
  const int status = pclose(rx);
  stop = true;
  pusher.join();

  // The teardown of the capture proxy.
  EXPECT_EQ(0, base->StopReceive(channel));
  EXPECT_EQ(0, base->StopSend(channel));
  EXPECT_EQ(0, capture->DisconnectCaptureDevice(channel));
  EXPECT_EQ(0, base->DeleteChannel(channel));
  EXPECT_EQ(0, capture->ReleaseCaptureDevice(capture_id));
  int remaining = codec->Release() + capture->Release() + rtp_rtcp->Release() + network->Release() + base->Release();
  EXPECT_EQ(0, remaining);
  EXPECT_TRUE(VideoEngine::Delete(engine));
  EXPECT_EQ(nullptr, engine);

  ASSERT_TRUE(read);
  const std::string json(line);
  SCOPED_TRACE(json);
  EXPECT_EQ(0, status);
  EXPECT_NE(std::string::npos, json.find("\"access_units\": 20"));
  EXPECT_NE(std::string::npos, json.find("\"ok\": true"));
  EXPECT_NE(std::string::npos, json.find("\"width\": " + std::to_string(q.width)));
  EXPECT_NE(std::string::npos, json.find("\"height\": " + std::to_string(q.height)));
}

INSTANTIATE_TEST_SUITE_P(VideoQualities, EngineRoadTest,
                         ::testing::Values(Quality{0, 1920, 1080, 1600, 4000, 1000, 18, 48},
                                           Quality{1, 1280, 720, 1200, 4000, 800, 20, 36}),
                         [](const ::testing::TestParamInfo<Quality>& info) {
                           return "Quality" + std::to_string(info.param.video_quality);
                         });

}  // namespace
}  // namespace webrtc
