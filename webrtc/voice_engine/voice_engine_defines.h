// Last-error codes of the voice engine (see statistics.h).
#ifndef WEBRTC_VOICE_ENGINE_VOICE_ENGINE_DEFINES_H_
#define WEBRTC_VOICE_ENGINE_VOICE_ENGINE_DEFINES_H_

namespace webrtc {

enum {
  VE_CHANNEL_NOT_VALID = 8002,   // no channel with that id
  VE_NOT_INITED = 8026,          // the engine is not initialised
  VE_INVALID_OPERATION = 8088,   // an observer is already set, or none is set
  VE_BAD_ARGUMENT = 8006,
  VE_CODEC_ERROR = 8014,
  VE_SEND_ERROR = 8092,
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOICE_ENGINE_DEFINES_H_
