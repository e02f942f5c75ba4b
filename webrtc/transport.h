// Outgoing packet interface of the media engine. The RTP/RTCP module calls it
// for every packet it sends; the multi-box sender and each UDP transport
// implement it. Called from the engine's media threads (encoding thread,
// "ProcessThread", the UDP receive thread for immediate answers); an
// implementation guards its own state.
#ifndef WEBRTC_TRANSPORT_H_
#define WEBRTC_TRANSPORT_H_

#include "webrtc/typedefs.h"

namespace webrtc {

class Transport {
 public:
  // Both return the number of bytes sent, or -1 on failure. `data` is only
  // valid during the call.
  virtual int SendPacket(int channel, const void* data, int len) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, int len) = 0;

 protected:
  virtual ~Transport() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_TRANSPORT_H_
