/*
 * Picks the codec type by the start of the payload name and fills a new record that the caller
 * owns. The payload type, frequency and channel count do not affect the result.
 */
#include "webrtc/modules/rtp_rtcp/rtp_payload_registry.h"

#include <cstring>

namespace webrtc {

std::unique_ptr<Payload> RTPPayloadVideoStrategy::CreatePayloadType(const char* name, int8_t,
                                                                    uint32_t, uint8_t,
                                                                    uint32_t rate) const {
  RtpVideoCodecTypes type = kRtpVideoGeneric;
  if (PayloadNameStartsWith(name, "VP8")) {
    type = kRtpVideoVp8;
  } else if (PayloadNameStartsWith(name, "I420")) {
    type = kRtpVideoGeneric;
  } else if (PayloadNameStartsWith(name, "ULPFEC")) {
    type = kRtpVideoFec;
  } else if (PayloadNameStartsWith(name, "H264") || PayloadNameStartsWith(name, "OPENH264")) {
    // OPENH264 needs its own test, because the match is on the start of the name.
    type = kRtpVideoH264;
  }
  std::unique_ptr<Payload> p(new Payload);
  std::strncpy(p->name, name != nullptr ? name : "", sizeof(p->name) - 1);
  p->videoCodecType = type;
  p->maxRate = rate;
  p->audio = false;
  return p;
}

}  // namespace webrtc
