// Feeds arbitrary access units through the H.264 packetiser (with and
// without RED/FEC) and checks every packet against the size limit and the
// reassembled payload against the input.
#include <cstdlib>
#include <vector>

#include "webrtc/modules/rtp_rtcp/rtp_rtcp_impl.h"
#include "webrtc/system_wrappers/trace.h"
#include "webrtc/transport.h"

namespace {

// Checks each RTP packet as the module hands it over and joins the media
// payloads in order (FEC packets left out).
class JoiningTransport : public webrtc::Transport {
 public:
  explicit JoiningTransport(bool fec) : fec_(fec) {}

  int SendPacket(int, const void* data, int len) override {
    const auto* p = static_cast<const uint8_t*>(data);
    const size_t size = static_cast<size_t>(len);
    const size_t header = 20 + (fec_ ? 1 : 0);
    if (size > limit || size < header) std::abort();
    ++packets;
    if (!(fec_ && p[20] == 97)) joined.insert(joined.end(), p + header, p + size);
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }

  size_t limit = 0;  // the module's payload limit, set before sending
  std::vector<uint8_t> joined;
  size_t packets = 0;

 private:
  const bool fec_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static webrtc::SimulatedClock clock(1000000);
  webrtc::Trace::set_level_filter(0);
  const bool fec = data[1] & 1;
  JoiningTransport transport(fec);
  webrtc::RtpRtcpConfiguration config;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  webrtc::ModuleRtpRtcpImpl module(config);
  module.RegisterSendPayload("OPENH264", 125);
  module.RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionVideoFrameProperty, 4);
  module.SetMaxTransferUnit(static_cast<uint16_t>(200 + data[0] * 5));
  if (fec) {
    module.SetGenericFECStatus(true, 96, 97);
    webrtc::FecProtectionParams p;
    p.fec_rate = data[1];
    module.SetFecParameters(&p, &p);
  }
  module.SetSendingStatus(true);
  transport.limit = module.MaxPayloadLength();
  std::vector<uint8_t> au(data + 2, data + size);
  const std::vector<uint8_t> original = au;
  webrtc::RTPVideoHeader hdr;
  hdr.width = 1920;
  hdr.height = 1080;
  const int rc = module.SendOutgoingData(webrtc::kVideoFrameKey, 125, 3000, 1, au.data(),
                                         static_cast<uint32_t>(au.size()), nullptr, &hdr);
  if (rc == 0 && !original.empty() && transport.joined != original) std::abort();
  if (rc != 0 && transport.packets != 0) std::abort();
  return 0;
}
