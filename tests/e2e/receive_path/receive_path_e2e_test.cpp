// The engine receives what it sends: a sending channel (1080p synthetic
// screen pictures, H.264 in RED with ULPFEC, frame property id 4, NACK
// history) sends through the impairment relay to a receiving channel on
// loopback, whose NACK and PLI go back through the relay and whose retired
// notices come from the sender. Every picture carries its index in a small
// bar code, so each decoded picture is compared with its source by PSNR.
// The Python reference receiver decodes the datagrams that reached ours and
// must complete only access units that we decoded too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/video/screen_content.h"
#include "tools/impairment_relay/impairment_relay.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"
#include "webrtc/modules/utility/process_thread.h"
#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/video_engine/api/vie_base.h"
#include "webrtc/video_engine/api/vie_capture.h"
#include "webrtc/video_engine/api/vie_channel.h"
#include "webrtc/video_engine/api/vie_codec.h"
#include "webrtc/video_engine/api/vie_network.h"
#include "webrtc/video_engine/api/vie_rtp_rtcp.h"

namespace webrtc {
namespace {

constexpr uint32_t kSenderSsrc = 0x5A5A5A5A;
constexpr uint32_t kReceiverSsrc = 0x0B0C0D0E;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kBits = 16, kBlock = 32;
constexpr auto kMotion = testing_video::ScreenMotion::kMovingWindow;

int BoundLoopbackSocket(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return -1;
  const int buffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int SendTo(int fd, uint16_t port, const void* data, int len) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return static_cast<int>(sendto(fd, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
}

// The picture index as a row of black and white blocks at the top left.
void StampIndex(I420VideoFrame* frame, int index) {
  for (int b = 0; b < kBits; ++b) {
    const uint8_t v = ((index >> b) & 1) ? 235 : 16;
    for (int y = 0; y < kBlock; ++y) {
      memset(frame->buffer(kYPlane) + y * frame->stride(kYPlane) + b * kBlock, v, kBlock);
    }
  }
}

int ReadIndex(const I420VideoFrame& frame) {
  int index = 0;
  for (int b = 0; b < kBits; ++b) {
    int sum = 0;
    for (int y = 8; y < 24; ++y) {
      for (int x = 8; x < 24; ++x) sum += frame.buffer(kYPlane)[y * frame.stride(kYPlane) + b * kBlock + x];
    }
    if (sum / 256 > 126) index |= 1 << b;
  }
  return index;
}

void Source(int index, I420VideoFrame* frame) {
  testing_video::ScreenContent content(kWidth, kHeight, kMotion);
  content.Fill(index, frame);
  StampIndex(frame, index);
}

// Every fourth luma sample of every fourth row.
std::vector<uint8_t> Thumbnail(const uint8_t* y, int stride) {
  std::vector<uint8_t> t;
  t.reserve((kWidth / 4) * (kHeight / 4));
  for (int r = 0; r < kHeight; r += 4) {
    for (int x = 0; x < kWidth; x += 4) t.push_back(y[r * stride + x]);
  }
  return t;
}

double ThumbnailPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) sse += (a[i] - b[i]) * (a[i] - b[i]);
  if (sse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sse);
}

// Compares every decoded picture with its source and keeps a thumbnail of it.
class PictureCheck : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(I420VideoFrame& frame) override {
    I420VideoFrame source;
    const int index = ReadIndex(frame);
    Source(index, &source);
    const bool full = frame.width() == kWidth && frame.height() == kHeight;
    const double psnr = full ? I420PSNR(&source, &frame) : 0;
    std::lock_guard<std::mutex> lock(mutex);
    timestamps.insert(frame.timestamp());
    psnrs.push_back(psnr);
    if (full) thumbnails[index] = Thumbnail(frame.buffer(kYPlane), frame.stride(kYPlane));
    return 0;
  }
  std::mutex mutex;
  std::set<uint32_t> timestamps;
  std::vector<double> psnrs;
  std::map<int, std::vector<uint8_t>> thumbnails;
};

// The sender's transport: RTP to the media relay, RTCP to the control relay;
// what comes back (the receiver's NACK and PLI) goes into the engine.
class SenderSide : public Transport {
 public:
  SenderSide() : fd_(BoundLoopbackSocket(&port_)) {}
  ~SenderSide() override {
    StopReading();
    close(fd_);
  }
  void Connect(uint16_t media_port, uint16_t control_port) {
    media_port_ = media_port;
    control_port_ = control_port;
  }
  int SendPacket(int, const void* data, int len) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // An access unit ends with the marker of its last media packet (in RED).
    if (len > 12 && (p[1] & 0x80)) {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_units_.insert(ReadBE32(p + 4));
    }
    return SendTo(fd_, media_port_, data, len);
  }
  int SendRTCPPacket(int, const void* data, int len) override { return SendTo(fd_, control_port_, data, len); }
  void StartReading(ViENetwork* network, int channel) {
    reader_ = std::thread([this, network, channel] {
      uint8_t buffer[2048];
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        if (n > 0) network->ReceivedRTCPPacket(channel, buffer, static_cast<int>(n));
      }
    });
  }
  void StopReading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  std::set<uint32_t> SentUnits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_units_;
  }

 private:
  uint16_t port_ = 0;
  const int fd_;
  uint16_t media_port_ = 0, control_port_ = 0;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<uint32_t> sent_units_;
};

// The receiving channel's socket: RTP and RTCP in, its feedback out through
// the media relay (which hands it back to the sender).
class ReceiverSide : public Transport {
 public:
  ReceiverSide() : fd_(BoundLoopbackSocket(&port_)) {}
  ~ReceiverSide() override {
    StopReading();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  void set_feedback_port(uint16_t port) { feedback_port_ = port; }
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void* data, int len) override { return SendTo(fd_, feedback_port_, data, len); }
  void StartReading(ViEChannel* channel) {
    reader_ = std::thread([this, channel] {
      uint8_t buffer[2048];
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0) continue;
        if (ModuleRTPUtility::RTPHeaderParser(buffer, static_cast<size_t>(n)).IsRtcp()) {
          channel->ReceivedRTCPPacket(buffer, static_cast<int>(n));
          continue;
        }
        if (n >= 12) {
          const uint16_t seq = ReadBE16(buffer + 2);
          if (seq >= 65400) saw_high_ = true;
          if (saw_high_ && seq < 1000) crossed_wrap_ = true;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          dump_.push_back(static_cast<uint8_t>(n >> 8));
          dump_.push_back(static_cast<uint8_t>(n));
          dump_.insert(dump_.end(), buffer, buffer + n);
        }
        channel->ReceivedRTPPacket(buffer, static_cast<int>(n));
      }
    });
  }
  void StopReading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  bool WriteDump(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(dump_.data(), 1, dump_.size(), f) == dump_.size();
    return fclose(f) == 0 && ok;
  }
  std::atomic<bool> saw_high_{false};
  std::atomic<bool> crossed_wrap_{false};

 private:
  uint16_t port_ = 0;
  const int fd_;
  uint16_t feedback_port_ = 0;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<uint8_t> dump_;
};

struct LossRun {
  const char* name;
  double loss_percent;  // of datagrams, in bursts of two
  uint16_t start_sequence_number;
  double min_decoded_share;
};

class ReceivePathTest : public ::testing::TestWithParam<LossRun> {};

TEST_P(ReceivePathTest, DecodedPicturesMatchTheirSources) {
  const LossRun run = GetParam();
  // The receiving channel.
  ProcessThread rx_thread;
  ViEChannel rx(1, 0, 1, rx_thread);
  ASSERT_TRUE(rx.Init());
  ASSERT_EQ(0, rx.SetSSRC(kReceiverSsrc));
  ASSERT_EQ(0, rx.SetHybridNACKFECStatus(true, 96, 97));
  ASSERT_EQ(0, rx.SetReceiveVideoFramePropertyStatus(true, 4));
  VideoCodec receive_codec;
  ASSERT_TRUE(VCMCodecDataBase::Codec(kVideoCodecOpenH264, &receive_codec));
  receive_codec.width = kWidth;
  receive_codec.height = kHeight;
  ASSERT_EQ(0, rx.SetReceiveCodec(receive_codec));
  ReceiverSide rx_side;
  ASSERT_EQ(0, rx.RegisterSendTransport(&rx_side));
  PictureCheck pictures;
  rx.Receiver().RegisterDecodedFrameCallback(&pictures);
  ASSERT_EQ(0, rx.StartReceive());
  ASSERT_EQ(0, rx_thread.Start());

  impairment::Settings media_settings;
  media_settings.burst_length = 2;
  media_settings.loss_percent = run.loss_percent / 2;
  impairment::ImpairmentRelay media_relay(media_settings, rx_side.port(), 0, 7);
  impairment::ImpairmentRelay control_relay(impairment::Settings(), rx_side.port(), 0, 8);
  ASSERT_TRUE(media_relay.Start());
  ASSERT_TRUE(control_relay.Start());
  rx_side.set_feedback_port(media_relay.port());
  rx_side.StartReading(&rx);

  // The sending engine, built as the capture proxy builds it.
  VideoEngine* engine = VideoEngine::Create();
  ViEBase* base = ViEBase::GetInterface(engine);
  ASSERT_EQ(0, base->Init());
  ViERTP_RTCP* rtp_rtcp = ViERTP_RTCP::GetInterface(engine);
  ViECapture* capture = ViECapture::GetInterface(engine);
  ViECodec* codec = ViECodec::GetInterface(engine);
  ViENetwork* network = ViENetwork::GetInterface(engine);
  int channel = -1;
  ASSERT_EQ(0, base->CreateChannel(channel));
  ASSERT_EQ(0, rtp_rtcp->SetLocalSSRC(channel, kSenderSsrc, kViEStreamTypeNormal, 0));
  ASSERT_EQ(0, rtp_rtcp->SetStartSequenceNumber(channel, run.start_sequence_number));
  ASSERT_EQ(0, rtp_rtcp->SetHybridNACKFECStatus(channel, true, 96, 97));
  ASSERT_EQ(0, rtp_rtcp->SetKeyFrameRequestMethod(channel, kViEKeyFrameRequestPliRtcp));
  ASSERT_EQ(0, rtp_rtcp->SetSendVideoFramePropertyStatus(channel, true, 4));
  int capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(0, capture->AllocateExternalCaptureDevice(capture_id, external));
  ASSERT_EQ(0, capture->ConnectCaptureDevice(capture_id, channel));
  ASSERT_EQ(0, codec->SetAllowAdjustVideoExperience(channel, true, false));
  VideoCodec vc;
  ASSERT_EQ(0, codec->GetCodec(kVideoCodecOpenH264, vc));
  vc.width = kWidth;
  vc.height = kHeight;
  vc.startBitrate = 2500;
  vc.maxBitrate = 4000;
  vc.minBitrate = 1000;
  vc.maxFramerate = 15;
  vc.qpMax = 40;
  vc.mode = kScreensharing;
  ASSERT_EQ(0, codec->SetSendCodec(channel, vc));
  SenderSide tx_side;
  tx_side.Connect(media_relay.port(), control_relay.port());
  ASSERT_EQ(0, network->RegisterSendTransport(channel, tx_side));
  tx_side.StartReading(network, channel);
  ASSERT_EQ(0, base->StartSend(channel));

  // Six seconds of pictures, 25 a second.
  {
    I420VideoFrame frame;
    std::vector<uint8_t> buffer(kWidth * kHeight * 3 / 2);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 150; ++i) {
      Source(i, &frame);
      ExtractBuffer(frame, buffer.size(), buffer.data());
      external->IncomingFrame(buffer.data(), static_cast<unsigned>(buffer.size()), kWidth, kHeight, kVideoI420, 0);
      next += std::chrono::milliseconds(40);
      std::this_thread::sleep_until(next);
    }
  }
  // Time for the last requests to be answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(0, base->StopSend(channel));
  tx_side.StopReading();
  rx_side.StopReading();
  EXPECT_EQ(0, rx.StopReceive());
  rx_thread.Stop();
  media_relay.Stop();
  control_relay.Stop();
  EXPECT_EQ(0, capture->DisconnectCaptureDevice(channel));
  EXPECT_EQ(0, base->DeleteChannel(channel));
  EXPECT_EQ(0, capture->ReleaseCaptureDevice(capture_id));
  EXPECT_EQ(0, codec->Release() + capture->Release() + rtp_rtcp->Release() + network->Release() + base->Release());
  EXPECT_TRUE(VideoEngine::Delete(engine));

  const std::set<uint32_t> sent = tx_side.SentUnits();
  std::set<uint32_t> decoded;
  std::vector<double> psnrs;
  {
    std::lock_guard<std::mutex> lock(pictures.mutex);
    decoded = pictures.timestamps;
    psnrs = pictures.psnrs;
  }
  const RtpStreamReceiverStats stats = rx.Receiver().Stats();
  const double min_psnr = psnrs.empty() ? 0 : *std::min_element(psnrs.begin(), psnrs.end());
  std::printf("[%s] sent %zu units, decoded %zu, relay lost %llu of %llu, FEC recovered %llu, "
              "duplicates %llu, feedback %llu, lowest PSNR %.1f dB\n",
              run.name, sent.size(), decoded.size(), static_cast<unsigned long long>(media_relay.lost()),
              static_cast<unsigned long long>(media_relay.forwarded() + media_relay.lost()),
              static_cast<unsigned long long>(stats.recovered), static_cast<unsigned long long>(stats.duplicates),
              static_cast<unsigned long long>(rx.Receiver().FeedbackPacketsSent()), min_psnr);
  ASSERT_GT(sent.size(), 40u);
  if (run.loss_percent > 0) {
    EXPECT_GT(media_relay.lost(), 0u);
  }
  size_t decoded_of_sent = 0;
  for (uint32_t ts : sent) decoded_of_sent += decoded.count(ts);
  EXPECT_GE(static_cast<double>(decoded_of_sent), run.min_decoded_share * static_cast<double>(sent.size()));
  // Against the source the encoder's own loss shows (25 to 45 dB for this
  // content); a picture decoded from a broken chain falls far below.
  for (double p : psnrs) EXPECT_GE(p, 20.0);
  if (run.start_sequence_number > 65000) {
    EXPECT_TRUE(rx_side.crossed_wrap_.load());
  }

  // The reference receiver completes only access units that we decoded.
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) return;
  const std::string dump = ::testing::TempDir() + "receive_path_" + run.name + ".bin";
  ASSERT_TRUE(rx_side.WriteDump(dump));
  const std::string yuv = ::testing::TempDir() + "receive_path_" + run.name + ".yuv";
  const std::string cmd = std::string("python3 ") + KZP_SOURCE_DIR + "/tools/ref_receiver/ref_receiver.py --dump " +
                          dump + " --units --yuv-out " + yuv;
  FILE* ref = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, ref);
  std::string out;
  char chunk[4096];
  while (fgets(chunk, sizeof(chunk), ref) != nullptr) out += chunk;
  pclose(ref);
  std::remove(dump.c_str());
  std::vector<uint32_t> units;
  size_t pos = 0;
  while ((pos = out.find("\"timestamp\": ", pos)) != std::string::npos) {
    pos += 13;
    units.push_back(static_cast<uint32_t>(std::stoul(out.substr(pos, 12))));
    EXPECT_EQ(1u, decoded.count(units.back())) << "the reference receiver completed " << units.back();
  }
  ASSERT_GT(units.size(), 0u) << out.substr(0, 400);

  // While the reference receiver has every unit so far, ffmpeg decodes the
  // same pictures as we do.
  const std::vector<uint32_t> sent_in_order(sent.begin(), sent.end());
  size_t clean = 0;
  while (clean < units.size() && clean < sent_in_order.size() && units[clean] == sent_in_order[clean]) ++clean;
  FILE* frames = fopen(yuv.c_str(), "rb");
  ASSERT_NE(nullptr, frames);
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
  size_t compared = 0;
  std::map<int, std::vector<uint8_t>> ours;
  {
    std::lock_guard<std::mutex> lock(pictures.mutex);
    ours = pictures.thumbnails;
  }
  for (size_t k = 0; k < clean && fread(picture.data(), 1, picture.size(), frames) == picture.size(); ++k) {
    I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateFrame(kWidth * kHeight, picture.data(), kWidth * kHeight / 4, picture.data() + kWidth * kHeight,
                                   kWidth * kHeight / 4, picture.data() + kWidth * kHeight * 5 / 4, kWidth, kHeight,
                                   kWidth, kWidth / 2, kWidth / 2));
    const int index = ReadIndex(frame);
    auto it = ours.find(index);
    if (it == ours.end()) continue;
    EXPECT_GE(ThumbnailPsnr(it->second, Thumbnail(picture.data(), kWidth)), 40.0) << "picture " << index;
    ++compared;
  }
  fclose(frames);
  std::remove(yuv.c_str());
  std::printf("[%s] reference receiver: %zu units, %zu in order from the start, %zu compared with ffmpeg\n",
              run.name, units.size(), clean, compared);
  EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Loss, ReceivePathTest,
                         ::testing::Values(LossRun{"NoLoss", 0, 1000, 1.0}, LossRun{"Loss5", 5, 1000, 0.9},
                                           LossRun{"Loss10", 10, 1000, 0.8},
                                           LossRun{"Loss5AcrossTheWrap", 5, 65400, 0.9}),
                         [](const ::testing::TestParamInfo<LossRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtc
