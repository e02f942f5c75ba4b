// Sample codecs without state: 16-bit linear PCM in network byte order (L16)
// and G.711 mu-law and A-law. Channels stay interleaved as given. Pure
// functions; any thread.
#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_PCM_PCM_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_PCM_PCM_H_

#include "webrtc/typedefs.h"

namespace webrtc {

enum class PcmLaw { kLinear16, kMuLaw, kALaw };

int PcmBytesPerSample(PcmLaw law);
// Writes samples x bytes-per-sample bytes to `out`; returns that count.
int PcmEncode(PcmLaw law, const int16_t* in, int samples, uint8_t* out);
// Returns the decoded sample count, or -1 for a negative length or an odd L16
// length. `out` holds `bytes` samples at least.
int PcmDecode(PcmLaw law, const uint8_t* in, int bytes, int16_t* out);

uint8_t LinearToMuLaw(int16_t sample);
int16_t MuLawToLinear(uint8_t code);
uint8_t LinearToALaw(int16_t sample);
int16_t ALawToLinear(uint8_t code);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_PCM_PCM_H_
