// Feeds arbitrary payloads to the Opus packet inspection (FEC flags, duration
// estimates) and to the decoders, master and slave, normal and FEC.
#include <cstddef>
#include <cstdint>

#include "webrtc/modules/audio_coding/codecs/opus/opus_interface.h"

// The first byte selects the decoder and rate (modulo 3) and the number of concealed frames
// (modulo 4); the rest is the payload. The stereo decoders are created once and kept, so state
// left by one input affects the next, and a result can depend on the inputs before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OpusDecInst* decoders[3] = {};
  static const int32_t kRates[3] = {8000, 16000, 48000};
  if (decoders[0] == nullptr) {
    for (int i = 0; i < 3; ++i) {
      if (WebRtcOpus_DecoderCreate(&decoders[i], 2, kRates[i]) != 0) return 0;
    }
  }
  if (size == 0) return 0;
  // The cap keeps the payload length, at most 1499, within int16_t. An input of one byte gives an
  // empty payload.
  const int length = size > 1500 ? 1500 : static_cast<int>(size);
  OpusDecInst* dec = decoders[data[0] % 3];
  const int32_t rate = kRates[data[0] % 3];
  const uint8_t* payload = data + 1;
  const int16_t n = static_cast<int16_t>(length - 1);
  static int16_t out[kWebRtcOpusMaxFrameSamples * 2];
  int16_t type = 0;
  (void)WebRtcOpus_PacketHasFec(rate, payload, n);
  (void)WebRtcOpus_FecDurationEst(rate, payload, n);
  (void)WebRtcOpus_DurationEst(dec, payload, n);
  (void)WebRtcOpus_Decode(dec, payload, n, out, &type);
  (void)WebRtcOpus_DecodeSlave(dec, payload, n, out, &type);
  (void)WebRtcOpus_DecodeFec(dec, payload, n, out, &type);
  (void)WebRtcOpus_DecodeFecSlave(dec, payload, n, out, &type);
  (void)WebRtcOpus_DecodePlcMaster(dec, out, static_cast<int16_t>(data[0] % 4));
  return 0;
}
