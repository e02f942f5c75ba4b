/*
 * Sets and reads a channel's codecs, its FEC setting and its encoded-frame observer. Calls that
 * name a channel go through CallOnChannel, which holds the channel while the lambda runs and
 * returns the lambda's result. The two codec-list queries ask the audio coding module directly and
 * need neither a channel nor an initialised engine.
 */
#include "webrtc/voice_engine/voe_codec_impl.h"

#include "common/logging/message_logger.h"
#include "webrtc/voice_engine/voice_engine_defines.h"

namespace webrtc {

int VoECodecImpl::RegisterEncoderObserver(int channel, VoEEncoderObserver* observer) {
  VKX_LOGGER("kzpc_rte").debug("RegisterEncoderObserver(channel=%d, encoderObserver=%p)", channel,
                               static_cast<void*>(observer));
  return shared_->CallOnChannel(channel, "VoECodecImpl::RegisterEncoderObserver", [&](VOE::Channel& c) {
    // Tested inside the lambda, after the engine and channel checks, so a null observer on an
    // unknown channel reports VE_CHANNEL_NOT_VALID and not VE_BAD_ARGUMENT.
    if (observer == nullptr) {
      shared_->statistics().SetLastError(VE_BAD_ARGUMENT, "RegisterEncoderObserver: no observer given");
      return -1;
    }
    return c.RegisterEncoderObserver(*observer);
  });
}

int VoECodecImpl::DeregisterEncoderObserver(int channel) {
  VKX_LOGGER("kzpc_rte").debug("DeregisterEncoderObserver(channel=%d)", channel);
  return shared_->CallOnChannel(channel, "VoECodecImpl::DeregisterEncoderObserver",
                                [](VOE::Channel& c) { return c.DeRegisterEncoderObserver(); });
}

int VoECodecImpl::NumOfCodecs() { return AudioCodingModule::NumberOfCodecs(); }

int VoECodecImpl::GetCodec(int index, CodecInst& codec) {
  // Works before Init. An index the list rejects gives -1 and VE_BAD_ARGUMENT.
  if (AudioCodingModule::Codec(index, &codec) != 0) {
    shared_->statistics().SetLastError(VE_BAD_ARGUMENT, "GetCodec: invalid list index");
    return -1;
  }
  return 0;
}

int VoECodecImpl::SetSendCodec(int channel, const CodecInst& codec) {
  VKX_LOGGER("kzpc_rte").debug("SetSendCodec(channel=%d, codec=%s, rate=%d)", channel, codec.plname, codec.rate);
  // Capturing `codec` by reference is enough, since CallOnChannel runs the lambda before it
  // returns and does not keep it.
  return shared_->CallOnChannel(channel, "VoECodecImpl::SetSendCodec",
                                [&](VOE::Channel& c) { return c.SetSendCodec(codec); });
}

int VoECodecImpl::GetSendCodec(int channel, CodecInst& codec) {
  return shared_->CallOnChannel(channel, "VoECodecImpl::GetSendCodec",
                                [&](VOE::Channel& c) { return c.GetSendCodec(codec); });
}

int VoECodecImpl::SetRecPayloadType(int channel, const CodecInst& codec) {
  VKX_LOGGER("kzpc_rte").debug("SetRecPayloadType(channel=%d, codec=%s, pltype=%d)", channel, codec.plname,
                               codec.pltype);
  return shared_->CallOnChannel(channel, "VoECodecImpl::SetRecPayloadType",
                                [&](VOE::Channel& c) { return c.SetRecPayloadType(codec); });
}

int VoECodecImpl::SetFECStatus(int channel, bool enable) {
  VKX_LOGGER("kzpc_rte").debug("SetFECStatus(channel=%d, enable=%d)", channel, enable);
  return shared_->CallOnChannel(channel, "VoECodecImpl::SetFECStatus",
                                [&](VOE::Channel& c) { return c.SetFECStatus(enable); });
}

}  // namespace webrtc
