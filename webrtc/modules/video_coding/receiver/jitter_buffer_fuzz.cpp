// Arbitrary packets (sequence number, timestamp, flags, payload size) into
// the jitter buffer, with NACK lists, retired numbers and frame pulls in
// between, on a simulated clock.
#include <cstddef>
#include <cstdint>

#include "webrtc/modules/video_coding/receiver/jitter_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::SimulatedClock clock(1000000);
  webrtc::VCMJitterBuffer jb(&clock);
  jb.SetNackMode(true);
  webrtc::VCMEncodedFrame frame;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint8_t* p = data + i;
    switch (p[0] & 3) {
      case 0:
      case 1: {
        webrtc::VCMPacket packet;
        packet.seqNum = static_cast<uint16_t>(p[1] << 8 | p[2]);
        packet.timestamp = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[4]) << 16 | p[5];
        packet.isFirstPacket = p[6] & 1;
        packet.markerBit = p[6] & 2;
        packet.frameType = (p[6] & 4) ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
        packet.data.assign(p[7] & 0x0F, p[7]);
        (void)jb.InsertPacket(packet);  // refusals are part of the game
        break;
      }
      case 2: {
        uint16_t n = 0;
        bool key = false;
        (void)jb.GetNackList(&n, &key);
        clock.AdvanceTimeMilliseconds(p[1]);
        break;
      }
      default:
        if (p[1] & 1) {
          jb.OnReceiveNackPacketRetired(static_cast<uint16_t>(p[2] << 8 | p[3]));
        } else {
          (void)jb.FrameForDecoding(0, &frame);
        }
        uint16_t seq = 0;
        if (jb.NumberOfFrames() > 0) (void)jb.NonContinuousOrIncompleteDuration(seq);
        break;
    }
  }
  return 0;
}
