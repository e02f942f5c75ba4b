// One voice engine: its shared state and every sub-API over it. Create one,
// Init it, then use the sub-APIs from any thread; the engine owns its
// channels and deletes them when it is destroyed.
#ifndef WEBRTC_VOICE_ENGINE_VOICE_ENGINE_IMPL_H_
#define WEBRTC_VOICE_ENGINE_VOICE_ENGINE_IMPL_H_

#include "webrtc/voice_engine/shared_data.h"
#include "webrtc/voice_engine/voe_base_impl.h"
#include "webrtc/voice_engine/voe_codec_impl.h"
#include "webrtc/voice_engine/voe_external_media_impl.h"
#include "webrtc/voice_engine/voe_network_impl.h"
#include "webrtc/voice_engine/voe_rtp_rtcp_impl.h"
#include "webrtc/voice_engine/voe_volume_control_impl.h"

namespace webrtc {

class VoiceEngineImpl {
 public:
  VoiceEngineImpl()
      : base_(&shared_), codec_(&shared_), network_(&shared_), rtp_(&shared_), volume_(&shared_),
        external_media_(&shared_) {}
  ~VoiceEngineImpl() { shared_.channel_manager().DestroyAllChannels(); }

  VoEBaseImpl& base() { return base_; }
  VoECodecImpl& codec() { return codec_; }
  VoENetworkImpl& network() { return network_; }
  VoERTP_RTCPImpl& rtp_rtcp() { return rtp_; }
  VoEVolumeControlImpl& volume() { return volume_; }
  VoEExternalMediaImpl& external_media() { return external_media_; }
  VOE::SharedData& shared() { return shared_; }

 private:
  VOE::SharedData shared_;
  VoEBaseImpl base_;
  VoECodecImpl codec_;
  VoENetworkImpl network_;
  VoERTP_RTCPImpl rtp_;
  VoEVolumeControlImpl volume_;
  VoEExternalMediaImpl external_media_;
  DISALLOW_COPY_AND_ASSIGN(VoiceEngineImpl);
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOICE_ENGINE_IMPL_H_
