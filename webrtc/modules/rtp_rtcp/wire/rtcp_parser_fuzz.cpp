// Feeds arbitrary datagrams to the RTCP compound parser.
#include <cstddef>
#include <cstdint>

#include "webrtc/modules/rtp_rtcp/wire/rtcp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::RTCPPacketInformation info;
  (void)webrtc::rtcp::ParseCompound(data, size, &info);
  return 0;
}
