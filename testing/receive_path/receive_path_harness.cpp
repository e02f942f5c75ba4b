/*
 * Pushes pictures through a sending engine into a receiving channel over loopback UDP and reports
 * what was sent, lost and decoded. RTP goes from SenderSide through the media relay to
 * ReceiverSide's reader, then into the channel and out through DecodeLog; the receiver's RTCP
 * returns by the same relay, while the sender's RTCP has a relay of its own. Packets and pictures
 * arrive on other threads than the one in Run, so SenderSide and DecodeLog guard their records
 * with a mutex. Run builds the receiver, the relays and then the sender, since each needs the port
 * of the one before, and copies the records out after everything has stopped.
 */
#include "testing/receive_path/receive_path_harness.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "testing/loopback/udp_peer.h"
#include "tools/impairment_relay/impairment_relay.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"
#include "webrtc/modules/utility/process_thread.h"
#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/video_engine/engine/vie_channel.h"
#include "webrtc/video_engine/include/vie_base.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/include/vie_network.h"
#include "webrtc/video_engine/include/vie_rtp_rtcp.h"

namespace testing_receive_path {
namespace {

using webrtc::Transport;
constexpr uint32_t kSenderSsrc = 0x5A5A5A5A;
constexpr uint32_t kReceiverSsrc = 0x0B0C0D0E;

// Monotonic, so a change of the wall clock cannot create or hide a gap between two decode times.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads a socket on a thread of its own until stopped.
class Reader {
 public:
  ~Reader() { Stop(); }
  // The descriptor is borrowed and must stay open until Stop returns. `on_datagram` runs on the
  // reader's thread, and its pointer is good only during the call, as the buffer is reused.
  // Nothing clears `stop_`, so a Reader runs once.
  void Start(int fd, std::function<void(const uint8_t*, int)> on_datagram) {
    thread_ = std::thread([this, fd, on_datagram] {
      uint8_t buffer[2048];
      while (!stop_.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 10 ms timeout bounds how long Stop waits for a silent socket; without it the loop
        // would not look at `stop_` until another datagram came.
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) on_datagram(buffer, static_cast<int>(n));
      }
    });
  }
  // Once this returns no callback is running or will run. A second call finds nothing to join, so
  // the explicit stop in Run and the one in the destructor can both happen.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// One end's socket and its reader; the ends differ in where packets go.
class LoopbackSide : public Transport {
 public:
  ~LoopbackSide() override { reader.Stop(); }  // before the socket closes
  // -1 when no socket could be bound.
  int fd() const { return socket_.fd(); }
  uint16_t port() const { return socket_.port(); }
  Reader reader;

 protected:
  // To 127.0.0.1:`port`.
  int SendTo(uint16_t port, const void* data, int len) { return socket_.SendTo(port, data, static_cast<size_t>(len)); }

 private:
  testing_loopback::UdpPeer socket_{"127.0.0.1", 0, 4 << 20};  // at a free port
};

// The newest of the RTP timestamps noted (in RTP order), and the first.
struct StreamPosition {
  void Note(uint32_t ts) {
    if (!have) first = newest = ts;
    // The signed difference keeps RTP order across the 32-bit wrap: with newest 0xFFFFFFF0, a ts
    // of 0x10 differs by +32 and becomes the newest, while a late, older ts gives a negative
    // difference and is ignored.
    if (!have || static_cast<int32_t>(ts - newest) > 0) newest = ts;
    have = true;
  }
  bool have = false;
  uint32_t first = 0;
  uint32_t newest = 0;
};

// The sender's transport: RTP to the media relay, RTCP to the control relay.
class SenderSide : public LoopbackSide {
 public:
  uint16_t media_port = 0, control_port = 0;
  // The top bit of byte 1 is the RTP marker and bytes 4 to 7 hold the timestamp. A unit is noted
  // before its packet goes out, so it counts as sent even when the relay then drops it, and a
  // marker packet sent again adds nothing to the set.
  int SendPacket(int, const void* data, int len) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // An access unit ends with the marker of its last media packet.
    if (len > 12 && (p[1] & 0x80)) {
      std::lock_guard<std::mutex> lock(mutex);
      sent_units.insert(webrtc::ReadBE32(p + 4));
      sent.Note(webrtc::ReadBE32(p + 4));
    }
    return SendTo(media_port, data, len);
  }
  int SendRTCPPacket(int, const void* data, int len) override { return SendTo(control_port, data, len); }
  std::mutex mutex;
  std::set<uint32_t> sent_units;
  StreamPosition sent;
};

// The receiving channel's socket; its feedback leaves through the media relay.
class ReceiverSide : public LoopbackSide {
 public:
  uint16_t feedback_port = 0;
  // RTP from the receiving end is dropped but reported as sent; only its RTCP reaches the network.
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void* data, int len) override { return SendTo(feedback_port, data, len); }
};

// Notes when each picture was decoded, then hands it on.
class DecodeLog : public webrtc::VCMReceiveCallback {
 public:
  explicit DecodeLog(webrtc::VCMReceiveCallback* next) : next_(next) {}
  // The lock is released before the picture is handed on, so a slow `next_` does not block Run
  // while it polls this log. `times` grows by one per call, whereas `units` holds each timestamp
  // once.
  int32_t FrameToRender(webrtc::I420VideoFrame& frame) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      units.insert(frame.timestamp());
      times.push_back(SteadyMs());
      decoded.Note(frame.timestamp());
    }
    return next_ != nullptr ? next_->FrameToRender(frame) : 0;
  }
  std::mutex mutex;
  std::set<uint32_t> units;
  std::vector<int64_t> times;
  StreamPosition decoded;

 private:
  webrtc::VCMReceiveCallback* const next_;
};

// Usable only in a function that returns bool and has an `error` pointer; the message carries the
// source text of the step, as in "failed: rx.Init()".
#define STEP(expr)                  \
  do {                              \
    if (!(expr)) {                  \
      *error = "failed: " #expr;   \
      return false;                 \
    }                               \
  } while (0)

}  // namespace

bool Run(const Options& options, const PictureSource& source, webrtc::VCMReceiveCallback* decoded,
         Result* result, std::string* error) {
  using namespace webrtc;
  // The receiving channel.
  ProcessThread rx_thread;
  // Declared after the process thread it is given, so it is destroyed before it.
  ViEChannel rx(1, 0, 1, rx_thread);
  STEP(rx.Init());
  STEP(rx.SetSSRC(kReceiverSsrc) == 0);
  // Payload types 96 and 97, and property id 4 on the next line, are set again on the sending
  // channel below; change both ends together.
  STEP(rx.SetHybridNACKFECStatus(true, 96, 97) == 0);
  STEP(rx.SetReceiveVideoFramePropertyStatus(true, 4) == 0);
  VideoCodec receive_codec;
  STEP(VCMCodecDataBase::Codec(kVideoCodecOpenH264, &receive_codec));
  receive_codec.width = static_cast<unsigned short>(options.width);
  receive_codec.height = static_cast<unsigned short>(options.height);
  STEP(rx.SetReceiveCodec(receive_codec) == 0);
  ReceiverSide rx_side;
  STEP(rx_side.fd() >= 0);
  STEP(rx.RegisterSendTransport(&rx_side) == 0);
  DecodeLog log(decoded);
  rx.Receiver().RegisterDecodedFrameCallback(&log);
  if (options.decoder_observer != nullptr) STEP(rx.RegisterCodecObserver(options.decoder_observer) == 0);
  STEP(rx.StartReceive() == 0);
  STEP(rx_thread.Start() == 0);

  impairment::Settings media_settings;
  media_settings.burst_length = options.burst_length;
  // One loss event costs `burst_length` datagrams, so the rate of events is the wanted loss
  // divided by it: 4 % loss in bursts of 2 means events at 2 %. `burst_length` must not be zero.
  media_settings.loss_percent = options.loss_percent / options.burst_length;
  impairment::ImpairmentRelay media_relay(media_settings, rx_side.port(), 0, options.relay_seed);
  // Default settings here: the loss asked for in the options applies to the media relay alone, and
  // only that relay's counts go into the result.
  impairment::ImpairmentRelay control_relay(impairment::Settings(), rx_side.port(), 0, options.relay_seed + 1);
  STEP(media_relay.Start());
  STEP(control_relay.Start());
  rx_side.feedback_port = media_relay.port();
  std::mutex dump_mutex;
  std::atomic<bool> saw_high{false}, crossed{false};
  // Runs on the receiver's reader thread. RTCP goes straight to the channel and is left out of the
  // recorded datagrams and of the wrap check.
  rx_side.reader.Start(rx_side.fd(), [&](const uint8_t* data, int n) {
    if (ModuleRTPUtility::RTPHeaderParser(data, static_cast<size_t>(n)).IsRtcp()) {
      rx.ReceivedRTCPPacket(data, n);
      return;
    }
    if (n >= 12) {
      const uint16_t seq = ReadBE16(data + 2);
      // The order matters: a low number counts only after a high one. A run starting at 65500 sets
      // `saw_high` at once and `crossed` when 0 follows 65535; a run that starts at 10 and stays
      // low sets neither.
      if (seq >= 65400) saw_high = true;
      if (saw_high && seq < 1000) crossed = true;
    }
    {
      std::lock_guard<std::mutex> lock(dump_mutex);
      // The length goes in high byte first: 1200 is stored as 0x04 0xB0.
      result->datagrams.push_back(static_cast<uint8_t>(n >> 8));
      result->datagrams.push_back(static_cast<uint8_t>(n));
      result->datagrams.insert(result->datagrams.end(), data, data + n);
    }
    rx.ReceivedRTPPacket(data, n);
  });

  // The sending engine, built as the capture proxy builds it.
  VideoEngine* engine = VideoEngine::Create();
  STEP(engine != nullptr);
  ViEBase* base = ViEBase::GetInterface(engine);
  ViERTP_RTCP* rtp_rtcp = ViERTP_RTCP::GetInterface(engine);
  ViECapture* capture = ViECapture::GetInterface(engine);
  ViECodec* codec = ViECodec::GetInterface(engine);
  ViENetwork* network = ViENetwork::GetInterface(engine);
  STEP(base->Init() == 0);
  int channel = -1;
  STEP(base->CreateChannel(channel) == 0);
  STEP(rtp_rtcp->SetLocalSSRC(channel, kSenderSsrc, kViEStreamTypeNormal, 0) == 0);
  STEP(rtp_rtcp->SetStartSequenceNumber(channel, options.start_sequence_number) == 0);
  STEP(rtp_rtcp->SetHybridNACKFECStatus(channel, true, 96, 97) == 0);
  STEP(rtp_rtcp->SetKeyFrameRequestMethod(channel, kViEKeyFrameRequestPliRtcp) == 0);
  STEP(rtp_rtcp->SetSendVideoFramePropertyStatus(channel, true, 4) == 0);
  int capture_id = -1;
  ViEExternalCapture* external = nullptr;
  STEP(capture->AllocateExternalCaptureDevice(capture_id, external) == 0);
  STEP(capture->ConnectCaptureDevice(capture_id, channel) == 0);
  STEP(codec->SetAllowAdjustVideoExperience(channel, true, false) == 0);
  VideoCodec vc;
  STEP(codec->GetCodec(kVideoCodecOpenH264, vc) == 0);
  vc.width = static_cast<unsigned short>(options.width);
  vc.height = static_cast<unsigned short>(options.height);
  vc.startBitrate = 2500;
  vc.maxBitrate = 4000;
  vc.minBitrate = 1000;
  vc.maxFramerate = 15;
  vc.qpMax = 40;
  vc.mode = kScreensharing;
  STEP(codec->SetSendCodec(channel, vc) == 0);
  SenderSide tx_side;
  STEP(tx_side.fd() >= 0);
  // Both ports are set before the transport is registered, because the send methods read them
  // without a lock.
  tx_side.media_port = media_relay.port();
  tx_side.control_port = control_relay.port();
  STEP(network->RegisterSendTransport(channel, tx_side) == 0);
  tx_side.reader.Start(tx_side.fd(), [&](const uint8_t* data, int n) { network->ReceivedRTCPPacket(channel, data, n); });
  STEP(base->StartSend(channel) == 0);

  {
    I420VideoFrame frame;
    // I420 has a full-size luma plane and two quarter-size chroma planes, hence 3/2: 1920x1080
    // takes 3,110,400 bytes.
    std::vector<uint8_t> buffer(static_cast<size_t>(options.width) * options.height * 3 / 2);
    auto next = std::chrono::steady_clock::now();
    const auto units_sent = [&tx_side] {
      std::lock_guard<std::mutex> lock(tx_side.mutex);
      return static_cast<int>(tx_side.sent_units.size());
    };
    // How far (in stream time) the decoded pictures are behind the newest
    // sent; before the first is decoded, from the first sent.
    const auto decode_lag_ms = [&tx_side, &log] {
      StreamPosition sent, decoded;
      {
        // The two locks are taken one after the other, never together, so neither the sending nor
        // the decoding thread waits on the other's record.
        std::lock_guard<std::mutex> lock(tx_side.mutex);
        sent = tx_side.sent;
      }
      {
        std::lock_guard<std::mutex> lock(log.mutex);
        decoded = log.decoded;
      }
      if (!sent.have) return 0;
      // RTP video time runs at 90 ticks per millisecond: 36,000 ticks behind is a lag of 400 ms.
      return static_cast<int>(static_cast<int32_t>(sent.newest - (decoded.have ? decoded.newest : sent.first)) / 90);
    };
    // Each picture carries the capture time of its place in the schedule, not
    // of the moment a busy machine let this thread push it: the stream's
    // timestamps (and with them the receiver's buffer depths) are those of
    // the schedule however late the pushes come.
    const int64_t first_capture_ntp_ms = webrtc::Clock::GetRealTimeClock()->CurrentNtpInMilliseconds();
    int64_t schedule_ms = 0;
    // Goes on past `pictures` only while too few units have left: with 150 pictures and a minimum
    // of 140 units it ends at 150 if 140 are out by then, and at 600 whatever was sent.
    for (int i = 0; i < 4 * options.pictures && (i < options.pictures || units_sent() < options.min_sent_units);
         ++i) {
      if (options.max_decode_lag_ms > 0) {
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (decode_lag_ms() > options.max_decode_lag_ms && std::chrono::steady_clock::now() < patience) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Moves the push time up to now after a wait; otherwise the overdue pictures would all be
        // pushed at once to catch up. `schedule_ms` is left alone, so capture times keep their
        // spacing.
        next = std::max(next, std::chrono::steady_clock::now());
      }
      source(i, &frame);
      ExtractBuffer(frame, buffer.size(), buffer.data());
      external->IncomingFrame(buffer.data(), static_cast<unsigned>(buffer.size()), options.width, options.height,
                              kVideoI420, static_cast<unsigned long long>(first_capture_ntp_ms + schedule_ms));
      // With a slow start of 200 ms and an interval of 40 ms, the capture times are 0, 200, 400,
      // 440 and so on.
      const int interval_ms = i < 2 && options.slow_start_ms > 0 ? options.slow_start_ms : options.push_interval_ms;
      schedule_ms += interval_ms;
      next += std::chrono::milliseconds(interval_ms);
      // Sleeping until an absolute time keeps the work of each push from adding to the interval.
      std::this_thread::sleep_until(next);
    }
  }
  // Sending, both readers and the relays still run here, so lost packets can be asked for and sent
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds(options.drain_ms));

  // Failures from here on are kept and checked at the end, so that the teardown runs through and
  // the result is filled in either way.
  const bool stopped = base->StopSend(channel) == 0;
  tx_side.reader.Stop();
  rx_side.reader.Stop();
  // Frames completed by the last datagrams are decoded before the receiver
  // stops: however slow the decoder (a sanitizer build, a busy machine),
  // wait until it has been idle for a while.
  {
    const auto decoded = [&log] {
      std::lock_guard<std::mutex> lock(log.mutex);
      return log.units.size();
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t seen = decoded();
    auto last_change = std::chrono::steady_clock::now();
    // Ends after 500 ms without a new unit, or after 20 s in any case.
    while (std::chrono::steady_clock::now() < give_up &&
           std::chrono::steady_clock::now() - last_change < std::chrono::milliseconds(500)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const size_t now = decoded();
      if (now != seen) {
        seen = now;
        last_change = std::chrono::steady_clock::now();
      }
    }
  }
  const bool rx_stopped = rx.StopReceive() == 0;
  rx_thread.Stop();
  media_relay.Stop();
  control_relay.Stop();
  // Disconnecting takes the channel, releasing takes the capture id.
  capture->DisconnectCaptureDevice(channel);
  base->DeleteChannel(channel);
  capture->ReleaseCaptureDevice(capture_id);
  // Each Release returns the references still held, so a sum of zero means that every interface
  // was given back before the engine is deleted.
  const int left = codec->Release() + capture->Release() + rtp_rtcp->Release() + network->Release() + base->Release();
  const bool deleted = VideoEngine::Delete(engine);

  {
    std::lock_guard<std::mutex> lock(tx_side.mutex);
    result->sent_units = tx_side.sent_units;
  }
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    result->decoded_units = log.units;
    result->decode_times_ms = log.times;
  }
  result->relay_lost = media_relay.lost();
  result->relay_total = media_relay.forwarded() + media_relay.lost();
  result->stats = rx.Receiver().Stats();
  result->feedback_packets = rx.Receiver().FeedbackPacketsSent();
  result->crossed_wrap = crossed.load();
  STEP(stopped && rx_stopped);
  STEP(left == 0 && deleted);
  return true;
}

// Decode times 0, 1000 and 3000 with a threshold of 1500 hold one freeze in a span of 3000 ms,
// which makes 20 per minute. A gap equal to the threshold is not a freeze.
double FreezesPerMinute(const std::vector<int64_t>& decode_times_ms, int64_t threshold_ms) {
  if (decode_times_ms.size() < 2) return 0;
  int freezes = 0;
  for (size_t i = 1; i < decode_times_ms.size(); ++i) {
    if (decode_times_ms[i] - decode_times_ms[i - 1] > threshold_ms) ++freezes;
  }
  const double span_ms = static_cast<double>(decode_times_ms.back() - decode_times_ms.front());
  // Pictures all decoded in the same millisecond span no time; 0 is returned instead of dividing
  // by it.
  return span_ms > 0 ? freezes * 60000.0 / span_ms : 0;
}

}  // namespace testing_receive_path
