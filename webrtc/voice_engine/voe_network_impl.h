// External transport of a channel: outgoing RTP goes to the registered
// Transport, incoming RTP is handed in with ReceivedRTPPacket (any thread,
// typically the network thread). Checks as in voe_base_impl.h.
#ifndef WEBRTC_VOICE_ENGINE_VOE_NETWORK_IMPL_H_
#define WEBRTC_VOICE_ENGINE_VOE_NETWORK_IMPL_H_

#include "webrtc/voice_engine/shared_data.h"

namespace webrtc {

class VoENetworkImpl {
 public:
  explicit VoENetworkImpl(VOE::SharedData* shared) : shared_(shared) {}  // `shared` outlives this

  // `transport` must outlive its registration.
  int RegisterExternalTransport(int channel, Transport& transport);
  int DeRegisterExternalTransport(int channel);
  int ReceivedRTPPacket(int channel, const void* data, size_t length);

 private:
  VOE::SharedData* shared_;
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOE_NETWORK_IMPL_H_
