// RTP identities of a channel. Checks as in voe_base_impl.h. Any thread.
#ifndef WEBRTC_VOICE_ENGINE_VOE_RTP_RTCP_IMPL_H_
#define WEBRTC_VOICE_ENGINE_VOE_RTP_RTCP_IMPL_H_

#include "webrtc/voice_engine/shared_data.h"

namespace webrtc {

class VoERTP_RTCPImpl {
 public:
  explicit VoERTP_RTCPImpl(VOE::SharedData* shared) : shared_(shared) {}  // `shared` outlives this

  int SetLocalSSRC(int channel, unsigned int ssrc);
  int GetLocalSSRC(int channel, unsigned int& ssrc);
  int GetRemoteSSRC(int channel, unsigned int& ssrc);
  // The RTP timestamp of the channel's last received packet (0 before any),
  // also of packets dropped because playout is off.
  int GetLastRemoteTimeStamp(int channel, uint32_t* timestamp);

 private:
  VOE::SharedData* shared_;
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOE_RTP_RTCP_IMPL_H_
