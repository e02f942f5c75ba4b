// Codec choices of a channel. Checks as in voe_base_impl.h. Any thread.
#ifndef WEBRTC_VOICE_ENGINE_VOE_CODEC_IMPL_H_
#define WEBRTC_VOICE_ENGINE_VOE_CODEC_IMPL_H_

#include "webrtc/voice_engine/shared_data.h"
#include "webrtc/voice_engine/voe_encoder_observer.h"

namespace webrtc {

class VoECodecImpl {
 public:
  explicit VoECodecImpl(VOE::SharedData* shared) : shared_(shared) {}  // `shared` outlives this

  // Every AAC frame the channel encodes reaches `observer` as it leaves the
  // encoder; -1 and error 8088 when the channel has an observer already.
  // The observer must stay alive until deregistered (see channel.h).
  int RegisterEncoderObserver(int channel, VoEEncoderObserver* observer);
  // 0 also without an observer (then error 8088 is set).
  int DeregisterEncoderObserver(int channel);

  int NumOfCodecs();
  int GetCodec(int index, CodecInst& codec);
  int SetSendCodec(int channel, const CodecInst& codec);
  int GetSendCodec(int channel, CodecInst& codec);
  int SetRecPayloadType(int channel, const CodecInst& codec);
  int SetFECStatus(int channel, bool enable);

 private:
  VOE::SharedData* shared_;
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOE_CODEC_IMPL_H_
