// Feeds arbitrary access units through the H.264 packetiser (with and
// without RED/FEC) and checks every packet against the size limit and the
// reassembled payload against the input.
#include <cstdlib>
#include <vector>

#include "testing/rtp/recording_transport.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_impl.h"
#include "webrtc/system_wrappers/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static webrtc::SimulatedClock clock(1000000);
  webrtc::Trace::set_level_filter(0);
  testing_rtp::RecordingTransport transport;
  webrtc::RtpRtcpConfiguration config;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  webrtc::ModuleRtpRtcpImpl module(config);
  module.RegisterSendPayload("OPENH264", 125);
  module.RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionVideoFrameProperty, 4);
  module.SetMaxTransferUnit(static_cast<uint16_t>(200 + data[0] * 5));
  const bool fec = data[1] & 1;
  if (fec) {
    module.SetGenericFECStatus(true, 96, 97);
    webrtc::FecProtectionParams p;
    p.fec_rate = data[1];
    module.SetFecParameters(&p, &p);
  }
  module.SetSendingStatus(true);
  std::vector<uint8_t> au(data + 2, data + size);
  const std::vector<uint8_t> original = au;
  webrtc::RTPVideoHeader hdr;
  hdr.width = 1920;
  hdr.height = 1080;
  const int rc = module.SendOutgoingData(webrtc::kVideoFrameKey, 125, 3000, 1, au.data(),
                                         static_cast<uint32_t>(au.size()), nullptr, &hdr);
  const size_t limit = module.MaxPayloadLength();
  std::vector<uint8_t> joined;
  for (const auto& p : transport.rtp) {
    if (p.size() > limit) std::abort();
    const size_t header = 20 + (fec ? 1 : 0);
    if (p.size() < header) std::abort();
    if (fec && p[20] == 97) continue;  // FEC packet
    joined.insert(joined.end(), p.begin() + header, p.end());
  }
  if (rc == 0 && !original.empty() && joined != original) std::abort();
  if (rc != 0 && !transport.rtp.empty()) std::abort();
  return 0;
}
