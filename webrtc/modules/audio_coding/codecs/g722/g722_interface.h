// G.722 at 64 kbit/s over Debian's libspandsp: 16 kHz audio, one byte for
// every two samples (the RTP clock of G.722 runs at 8 kHz, a byte per tick).
// Encoder and decoder instances are mono; a stereo stream uses one per
// channel. Every call returns -1 for a null instance. An instance belongs to
// one thread at a time; the caller creates and frees it.
#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_G722_G722_INTERFACE_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_G722_G722_INTERFACE_H_

#include "webrtc/typedefs.h"

struct WebRtcG722EncInst;
struct WebRtcG722DecInst;
typedef struct WebRtcG722EncInst G722EncInst;
typedef struct WebRtcG722DecInst G722DecInst;

// Create: 0 and *inst set, or -1 with *inst untouched. Init resets the state.
int16_t WebRtcG722_CreateEncoder(G722EncInst** inst);
int16_t WebRtcG722_EncoderInit(G722EncInst* inst);
int16_t WebRtcG722_FreeEncoder(G722EncInst* inst);
// Encodes `len` samples (an even count) into len / 2 bytes: that count, or -1.
int16_t WebRtcG722_Encode(G722EncInst* inst, const int16_t* speech_in, int16_t len, uint8_t* encoded);

int16_t WebRtcG722_CreateDecoder(G722DecInst** inst);
int16_t WebRtcG722_DecoderInit(G722DecInst* inst);
int16_t WebRtcG722_FreeDecoder(G722DecInst* inst);
// Decodes `len` bytes into 2 x len samples: that count, or -1. Every byte
// sequence is valid G.722; `speech_type` becomes 1 (speech).
int16_t WebRtcG722_Decode(G722DecInst* inst, const uint8_t* encoded, int16_t len, int16_t* decoded,
                          int16_t* speech_type);

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_G722_G722_INTERFACE_H_
