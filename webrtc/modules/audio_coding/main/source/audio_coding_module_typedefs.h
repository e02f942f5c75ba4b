// Records shared by the audio coding module, its codec wrappers and the
// voice engine: the codec record, 10 ms audio frames, codec parameters and
// the encoding result kinds. Plain values; no threads.
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_AUDIO_CODING_MODULE_TYPEDEFS_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_AUDIO_CODING_MODULE_TYPEDEFS_H_

#include "webrtc/common_types.h"

namespace webrtc {

// One codec as the database and the applications see it.
struct CodecInst {
  int pltype = -1;
  char plname[kPayloadNameSize] = {};
  int plfreq = 0;
  int pacsize = 0;  // samples per channel
  int channels = 0;
  int rate = 0;     // bit/s
};

// 10 ms of interleaved 16-bit audio.
struct AudioFrame {
  enum { kMaxDataSizeSamples = 3840 };
  enum SpeechType { kNormalSpeech = 0, kPLC = 1, kCNG = 2, kUndefined = 4 };

  int id_ = -1;
  uint32_t timestamp_ = 0;
  int samples_per_channel_ = 0;
  int sample_rate_hz_ = 0;
  int num_channels_ = 1;
  SpeechType speech_type_ = kUndefined;
  int16_t data_[kMaxDataSizeSamples] = {};
};

enum ACMVADMode { VADNormal = 0, VADLowBitrate = 1, VADAggr = 2, VADVeryAggr = 3 };

struct WebRtcACMCodecParams {
  CodecInst codec_inst;
  bool enable_dtx = false;
  bool enable_vad = false;
  ACMVADMode vad_mode = VADNormal;
};

enum WebRtcACMEncodingType {
  kNoEncoding,
  kActiveNormalEncoded,
  kPassiveNormalEncoded,
  kPassiveDTXNB,
  kPassiveDTXWB,
  kPassiveDTXSWB,
  kPassiveDTXFB
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_AUDIO_CODING_MODULE_TYPEDEFS_H_
