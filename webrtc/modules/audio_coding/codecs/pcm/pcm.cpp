/*
 * Converts between 16-bit samples and L16, mu-law or A-law bytes. PcmEncode and PcmDecode loop
 * over a buffer and hand each G.711 sample to the per-sample functions, which split it into sign,
 * segment and four step bits. No state is kept between calls.
 */
#include "webrtc/modules/audio_coding/codecs/pcm/pcm.h"

namespace webrtc {

uint8_t LinearToMuLaw(int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  int s = sample;
  const int sign = s < 0 ? 0x80 : 0;
  // Done in int, so -32768 becomes 32768 without overflow.
  if (s < 0) s = -s;
  // 32635 plus the bias of 132 is 32767, the largest value whose top bit the search below covers.
  if (s > kClip) s = kClip;
  s += kBias;
  int exponent = 7;
  // Finds the highest set bit. For 1000 the biased value is 1132, giving exponent 3, mantissa 1
  // and code 0xCE.
  for (int mask = 0x4000; exponent > 0 && !(s & mask); mask >>= 1) --exponent;
  const int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t MuLawToLinear(uint8_t code) {
  constexpr int kBias = 0x84;
  const int u = ~code & 0xFF;
  const int exponent = (u >> 4) & 0x07;
  // Reverses the encoder: 0xCE gives ((8 + 132) << 3) - 132 = 988.
  const int magnitude = ((((u & 0x0F) << 3) + kBias) << exponent) - kBias;
  return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

uint8_t LinearToALaw(int16_t sample) {
  // Segment ends of the 13-bit magnitude.
  static const int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int value = sample >> 3;
  int mask;
  if (value >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    // Maps -1 to 0 and -4096 to 4095, so both signs share the same range.
    value = -value - 1;
  }
  int segment = 0;
  while (segment < 8 && value > kSegmentEnd[segment]) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = segment << 4;
  // The two lowest segments have the same step size. For 1000 the value is 125, in segment 2 with
  // step bits 15, giving 0xFA.
  code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

int16_t ALawToLinear(uint8_t code) {
  const int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  if (segment == 0) {
    t += 8;
  } else {
    t += 0x108;
    // 0xFA gives (240 + 264) << 1 = 1008.
    if (segment > 1) t <<= segment - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int PcmBytesPerSample(PcmLaw law) { return law == PcmLaw::kLinear16 ? 2 : 1; }

int PcmEncode(PcmLaw law, const int16_t* in, int samples, uint8_t* out) {
  for (int i = 0; i < samples; ++i) {
    switch (law) {
      case PcmLaw::kLinear16:
        out[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(in[i]) >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(in[i] & 0xFF);
        break;
      case PcmLaw::kMuLaw:
        out[i] = LinearToMuLaw(in[i]);
        break;
      case PcmLaw::kALaw:
        out[i] = LinearToALaw(in[i]);
        break;
    }
  }
  return samples * PcmBytesPerSample(law);
}

int PcmDecode(PcmLaw law, const uint8_t* in, int bytes, int16_t* out) {
  if (bytes < 0) return -1;
  if (law == PcmLaw::kLinear16) {
    if (bytes % 2 != 0) return -1;
    for (int i = 0; i < bytes / 2; ++i) {
      out[i] = static_cast<int16_t>((in[2 * i] << 8) | in[2 * i + 1]);
    }
    return bytes / 2;
  }
  for (int i = 0; i < bytes; ++i) out[i] = law == PcmLaw::kMuLaw ? MuLawToLinear(in[i]) : ALawToLinear(in[i]);
  return bytes;
}

}  // namespace webrtc
