// Codec choices of a channel. Checks as in voe_base_impl.h. Any thread.
#ifndef WEBRTC_VOICE_ENGINE_VOE_CODEC_IMPL_H_
#define WEBRTC_VOICE_ENGINE_VOE_CODEC_IMPL_H_

#include "webrtc/voice_engine/shared_data.h"

namespace webrtc {

class VoECodecImpl {
 public:
  explicit VoECodecImpl(VOE::SharedData* shared) : shared_(shared) {}  // `shared` outlives this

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
