// The jitter buffer's decoder kinds and the record with which a codec wrapper
// registers its decoder. Plain values; no threads.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ_WEBRTC_NETEQ_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ_WEBRTC_NETEQ_H_

#include "webrtc/typedefs.h"

namespace webrtc {

// Kinds 1 to 45; 0 is reserved and 46 ends the range. 35 to 38 follow the
// engine's Opus kind 34; the kinds after them keep their order.
enum WebRtcNetEQDecoder {
  kDecoderReservedStart = 0,
  kDecoderPCMu = 1,
  kDecoderPCMa = 2,
  kDecoderPCMu_2ch = 3,
  kDecoderPCMa_2ch = 4,
  kDecoderILBC = 5,
  kDecoderISAC = 6,
  kDecoderISACswb = 7,
  kDecoderISACfb = 8,
  kDecoderPCM16B = 9,
  kDecoderPCM16Bwb = 10,
  kDecoderPCM16Bswb32kHz = 11,
  kDecoderPCM16Bswb48kHz = 12,
  kDecoderPCM16B_2ch = 13,
  kDecoderPCM16Bwb_2ch = 14,
  kDecoderPCM16Bswb32kHz_2ch = 15,
  kDecoderG722 = 16,
  kDecoderG722_2ch = 17,
  kDecoderRED = 18,
  kDecoderAVT = 19,
  kDecoderCNG = 20,
  kDecoderArbitrary = 21,
  kDecoderG729 = 22,
  kDecoderG729_1 = 23,
  kDecoderG726_16 = 24,
  kDecoderG726_24 = 25,
  kDecoderG726_32 = 26,
  kDecoderG726_40 = 27,
  kDecoderG722_1_16 = 28,
  kDecoderG722_1_24 = 29,
  kDecoderG722_1_32 = 30,
  kDecoderG722_1C_24 = 31,
  kDecoderG722_1C_32 = 32,
  kDecoderG722_1C_48 = 33,
  kDecoderOpus = 34,
  kDecoderOpus_8 = 35,
  kDecoderOpus_16 = 36,
  kDecoderOpus_48_mono = 37,
  kDecoderAAC = 38,
  kDecoderSPEEX_8 = 39,
  kDecoderSPEEX_16 = 40,
  kDecoderCELT_32 = 41,
  kDecoderCELT_32_2ch = 42,
  kDecoderGSMFR = 43,
  kDecoderAMR = 44,
  kDecoderAMRWB = 45,
  kDecoderReservedEnd = 46
};

// Decoder functions by role; `state` is the registered decoder instance.
// The output buffer of a decode or concealment call holds
// kNetEqMaxDecodedSamples samples (120 ms of 48 kHz stereo).
enum { kNetEqMaxDecodedSamples = 11520 };
// Decoding returns the decoded samples per channel or -1; `speech_type` is 1
// for speech (0 is accepted as speech too) and 2 for comfort noise.
typedef int16_t (*WebRtcNetEQ_FuncDecode)(void* state, const uint8_t* encoded, int16_t len, int16_t* decoded,
                                          int16_t* speech_type);
typedef int16_t (*WebRtcNetEQ_FuncDecodePLC)(void* state, int16_t* decoded, int16_t frames);
typedef int16_t (*WebRtcNetEQ_FuncDecodeInit)(void* state);
typedef int (*WebRtcNetEQ_FuncDurationEst)(void* state, const uint8_t* payload, int payload_length_bytes);

struct WebRtcNetEQ_CodecDef {
  WebRtcNetEQDecoder codec = kDecoderReservedStart;
  int16_t payloadType = -1;
  WebRtcNetEQ_FuncDecode funcDecode = nullptr;
  WebRtcNetEQ_FuncDecode funcDecodeRCU = nullptr;  // redundant payload (in-band FEC)
  WebRtcNetEQ_FuncDecodePLC funcDecodePLC = nullptr;
  WebRtcNetEQ_FuncDecodeInit funcDecodeInit = nullptr;
  WebRtcNetEQ_FuncDurationEst funcDurationEst = nullptr;
  void* codec_state = nullptr;
  uint16_t codec_fs = 0;
};

// Result codes of the codec database.
enum {
  kNetEqCodecDbFull = -5001,
  kNetEqCodecNotRegistered = -5002,
  kNetEqPayloadNotRegistered = -5003,
  kNetEqPayloadTypeUnknown = -5004,
  kNetEqRemoveNotRegistered = -5005,
  kNetEqUnknownKind = -5006,
  kNetEqPayloadTypeInUse = -5007,
  kNetEqKindOutOfRange = -5008,
  kNetEqUnsupportedSampleRate = -5009,
  kNetEqIlbcSplitError = -4010
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ_WEBRTC_NETEQ_H_
