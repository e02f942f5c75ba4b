// Feeds arbitrary datagrams to the stream receiver (RED, ULPFEC, the
// frame-property extension and the payload typing).
#include <cstddef>
#include <cstdint>

#include "webrtc/modules/rtp_rtcp/rtp_stream_receiver.h"

namespace {
class Sink : public webrtc::RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint16_t, const webrtc::WebRtcRTPHeader*) override { return 0; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sink sink;
  static webrtc::RtpStreamReceiver receiver(&sink, 125, 96, 97);
  static bool configured = receiver.SetVideoFramePropertyStatus(true, 4) == 0;
  (void)configured;
  // The first byte splits the input into two datagrams so FEC sees history.
  if (size == 0) return 0;
  const size_t cut = data[0] % size;
  receiver.IncomingPacket(data + 1, cut > 0 ? cut - 1 : 0);
  receiver.IncomingPacket(data + cut, size - cut);
  return 0;
}
