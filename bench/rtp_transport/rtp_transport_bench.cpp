// Send-path figures: H.264 packetisation per packet; packets per second
// through the multi-box sender into two UDP transports next to a plain
// sendto loop on the same sockets; NACK-to-resend latency over loopback.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <vector>

#include "kzpc/udp_transport/udp_transport_impl.h"
#include "testing/loopback/port_block.h"
#include "testing/loopback/udp_peer.h"
#include "testing/udp_transport/recording_receiver.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_impl.h"
#include "webrtc/video_engine/vie_sender/vie_sender.h"

namespace webrtc {
namespace {

using testing_loopback::UdpPeer;
using test::UdpTransport;
using test::UdpTransportImpl;

// Measures the RTP send path at three depths. CountingTransport replaces the network so that
// BM_H264Packetize sees packetisation alone. TwoBoxes puts two loopback peers behind one
// ViESender, and BM_MultiBoxSender and BM_PlainSendtoLoop push the same packet through the same
// sockets, so their difference is the cost of the layers between. BM_NackToResend closes the loop:
// a NACK enters through a transport's receive side, reaches the module from MakeModule, and the
// resend leaves through the sender to the boxes.
class CountingTransport : public Transport {
 public:
  // Returning the full length reports the packet as sent. RTCP gets the same answer but is not
  // counted, so the per-packet figures divide by RTP packets alone.
  int SendPacket(int, const void*, int len) override {
    ++packets;
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
  int64_t packets = 0;
};

// The module keeps using the transport it is given, so the transport must outlive it.
std::unique_ptr<ModuleRtpRtcpImpl> MakeModule(Transport* transport, bool fec) {
  RtpRtcpConfiguration config;
  config.outgoing_transport = transport;
  std::unique_ptr<ModuleRtpRtcpImpl> m(new ModuleRtpRtcpImpl(config));
  m->SetSSRC(0x5A5A5A5A);
  m->RegisterSendPayload("OPENH264", 125);
  m->RegisterSendRtpHeaderExtension(kRtpExtensionVideoFrameProperty, 4);
  // The history of 600 has to hold the 500 packets that BM_NackToResend asks for again; with a
  // smaller one the oldest could no longer be resent.
  m->SetStorePacketsStatus(true, 600);
  if (fec) {
    m->SetGenericFECStatus(true, 96, 97);
    FecProtectionParams p;
    p.fec_rate = 30;
    m->SetFecParameters(&p, &p);
  }
  m->SetSendingStatus(true);
  return m;
}

// Builds one H.264 NAL unit: a four-byte start code, then 0x65, whose low five bits are 5, an IDR
// slice. The 0x5A filler holds no zero bytes, so no second start code can appear. The size must be
// at least 5.
std::vector<uint8_t> AccessUnit(size_t size) {
  std::vector<uint8_t> au(size, 0x5A);
  au[0] = au[1] = au[2] = 0;
  au[3] = 1;
  au[4] = 0x65;
  return au;
}

// Packetisation alone (history store included), into a counting transport.
void BM_H264Packetize(benchmark::State& state) {
  CountingTransport sink;
  auto module = MakeModule(&sink, state.range(1) != 0);
  const std::vector<uint8_t> au = AccessUnit(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> work = au;
  RTPVideoHeader hdr;
  hdr.width = 1920;
  hdr.height = 1080;
  uint32_t ts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    work = au;  // the packetiser writes into the caller's buffer
    state.ResumeTiming();
    module->SendOutgoingData(kVideoFrameDelta, 125, ts += 3000, 1, work.data(),
                             static_cast<uint32_t>(work.size()), nullptr, &hdr);
  }
  // The count comes from the sink, so with FEC on the FEC packets are included in the items and in
  // ns_per_packet.
  state.SetItemsProcessed(sink.packets);
  state.counters["ns_per_packet"] = benchmark::Counter(
      static_cast<double>(sink.packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The arguments are the access unit size in bytes and whether FEC is on.
BENCHMARK(BM_H264Packetize)->Args({100000, 0})->Args({100000, 1})->Args({8000, 0});

struct TwoBoxes {
  // The peers are members and so already exist when the body runs, which lets it read their ports.
  // Each transport is aimed at one box, and the sender is given both.
  TwoBoxes() : sender(1) {
    for (int i = 0; i < 2; ++i) {
      uint8_t threads = 1;
      transports[i] = static_cast<UdpTransportImpl*>(UdpTransport::Create(1, threads));
      sender.RegisterSendTransport(transports[i]);
      transports[i]->InitializeSendSockets(i == 0 ? "127.0.0.2" : "127.0.0.3", boxes[i].port(), 0);
      transports[i]->SetToS(34, true);
    }
  }
  // The transports are raw pointers owned by this struct. They go before the sender and the peers,
  // whose destructors run after this body.
  ~TwoBoxes() {
    for (auto* t : transports) UdpTransport::Destroy(t);
  }
  UdpPeer boxes[2] = {UdpPeer("127.0.0.2"), UdpPeer("127.0.0.3")};
  UdpTransportImpl* transports[2];
  ViESender sender;
};

// 0x80 is RTP version 2 with no padding, extension or CSRC entries, and 125 is the payload type
// with the marker clear. The remaining header fields keep the filler value.
std::vector<uint8_t> RtpPacket() {
  std::vector<uint8_t> p(1200, 0x42);
  p[0] = 0x80;
  p[1] = 125;
  return p;
}

// Every packet to both boxes through ViESender -> UdpTransportImpl.
void BM_MultiBoxSender(benchmark::State& state) {
  TwoBoxes boxes;
  const std::vector<uint8_t> packet = RtpPacket();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        boxes.sender.SendPacket(0, packet.data(), static_cast<int>(packet.size())));
  }
  state.SetItemsProcessed(state.iterations());  // packets, each to two boxes
}
BENCHMARK(BM_MultiBoxSender);

// The peer: the same two sockets, a plain sendto each.
void BM_PlainSendtoLoop(benchmark::State& state) {
  TwoBoxes boxes;
  const std::vector<uint8_t> packet = RtpPacket();
  test::SocketAddress to[2];
  int fds[2];
  for (int i = 0; i < 2; ++i) {
    fds[i] = boxes.transports[i]->SendSocketFdForTesting(false);
    to[i] = testing_udp::Loopback(boxes.boxes[i].port());
    // The helper's address is used for its port; the host part is overwritten with the box's own,
    // matching what TwoBoxes gave the transports.
    inet_pton(AF_INET, i == 0 ? "127.0.0.2" : "127.0.0.3",
              &reinterpret_cast<sockaddr_in*>(&to[i].storage)->sin_addr);
  }
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      benchmark::DoNotOptimize(sendto(fds[i], packet.data(), packet.size(), 0, to[i].sa(),
                                      to[i].length()));
    }
  }
  // One item is a packet sent to both boxes, the same unit as in BM_MultiBoxSender, so the two
  // rates compare directly.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSendtoLoop);

// Time from a NACK leaving the fake box to the resent packet reaching it.
void BM_NackToResend(benchmark::State& state) {
  TwoBoxes boxes;
  auto module = MakeModule(&boxes.sender, false);
  struct ToModule : rtc::IDataReceiver {
    void on_packet(const char*, int, const char*, int) override {}
    void on_rtcp_packet(const char* d, int n, const char*, int) override {
      module->IncomingRtcpPacket(reinterpret_cast<const uint8_t*>(d), static_cast<uint16_t>(n));
    }
    ModuleRtpRtcpImpl* module;
  } receiver;
  // Must be set before receiving starts, since on_rtcp_packet uses the pointer without checking
  // it.
  receiver.module = module.get();
  testing_loopback::PortBlock ports;
  const uint16_t port = static_cast<uint16_t>(ports.base());
  boxes.transports[0]->InitializeReceiveSockets(&receiver, port);
  boxes.transports[0]->StartReceiving(500);
  module->SetSequenceNumber(100);
  // 500 packets (100..599): a number comes round again only after 500
  // resends, far more than the 5 ms a packet must rest between resends.
  std::vector<uint8_t> au = AccessUnit(500 * 1452);
  RTPVideoHeader hdr;
  hdr.width = 1920;
  hdr.height = 1080;
  module->SendOutgoingData(kVideoFrameKey, 125, 3000, 1, au.data(),
                           static_cast<uint32_t>(au.size()), nullptr, &hdr);
  std::string drain;
  for (int i = 0; i < 2; ++i) {
    // Empties both boxes of the first transmission until 50 ms pass in silence. Otherwise the
    // first timed Receive would return an original packet instead of a resend.
    while (boxes.boxes[i].Receive(&drain, nullptr, 50)) {
    }
  }
  UdpPeer fake_box("127.0.0.2");
  uint16_t seq = 100;
  for (auto _ : state) {
    std::vector<uint8_t> nack;
    // The second SSRC is the one MakeModule sets, naming the module's stream as the one with the
    // lost packet.
    rtcp::BuildNack(&nack, 0x00B0B0B0, 0x5A5A5A5A, {seq});
    seq = static_cast<uint16_t>(seq == 599 ? 100 : seq + 1);
    const auto start = std::chrono::steady_clock::now();
    // RTCP uses the port after the RTP port, so the NACK arrives at on_rtcp_packet. The clock
    // started after the NACK was built, leaving that work out.
    fake_box.SendTo(static_cast<uint16_t>(port + 1), std::string(nack.begin(), nack.end()));
    if (!boxes.boxes[0].Receive(&drain, nullptr, 1000)) {
      state.SkipWithError("no resend");
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // The sender resends to both boxes, so the second copy is discarded here, outside the measured
    // time, to keep it from piling up in the socket.
    while (boxes.boxes[1].Receive(&drain, nullptr, 0)) {
    }
  }
  // Receiving stops first because the receiver holds a raw pointer to the module; the module then
  // goes while the sender it transmits through still exists.
  boxes.transports[0]->StopReceiving();
  module.reset();
}
BENCHMARK(BM_NackToResend)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace webrtc

BENCHMARK_MAIN();
