// ViENetwork: a channel's send transports and incoming RTCP. Every
// registered transport receives every packet of the channel (up to four).
// Results: 0 or -1, the error code in ViEBase::LastError().
#ifndef WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_NETWORK_H_
#define WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_NETWORK_H_

#include "webrtc/transport.h"
#include "webrtc/video_engine/include/video_engine.h"

namespace webrtc {

class ViENetwork {
 public:
  static ViENetwork* GetInterface(VideoEngine* video_engine);
  virtual int Release() = 0;

  // `transport` must outlive the channel (or its deregistration).
  virtual int RegisterSendTransport(const int video_channel, Transport& transport) = 0;
  // Removes every transport of the channel, and returns once the calls of
  // them running on other threads have returned, save a call whose thread
  // waits (directly or through others) for this one: waiting for it would
  // never end, so such a transport stays in use until that call returns.
  virtual int DeregisterSendTransport(const int video_channel) = 0;
  // RTP arriving at the sender is not used: 0 for an existing channel.
  virtual int ReceivedRTPPacket(const int video_channel, const void* data, const int length) = 0;
  // One RTCP datagram from the box; -1 when it is not well-formed RTCP.
  virtual int ReceivedRTCPPacket(const int video_channel, const void* data, const int length) = 0;

 protected:
  virtual ~ViENetwork() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_NETWORK_H_
