// Feeds arbitrary packet sequences to the jitter buffer's insertion (split
// rules, timestamp scaling, buffer limits) with real Opus, L16 and G.722
// decoders, a frame-split kind, and the kinds it plays itself (comfort noise,
// telephone events, RED), pulling audio between packets. Each record is
// {selector, sequence (2), timestamp (4), length (2), payload}.
#include <cstddef>
#include <cstdint>

#include "common/logging/message_logger.h"
#include "webrtc/modules/audio_coding/codecs/g722/g722_interface.h"
#include "webrtc/modules/audio_coding/codecs/opus/opus_interface.h"
#include "webrtc/modules/audio_coding/codecs/pcm/pcm.h"
#include "webrtc/modules/audio_coding/neteq/neteq.h"

namespace {

using webrtc::WebRtcNetEQ_CodecDef;

// The adapters below give each codec the one signature the registration struct takes: the void
// pointer is the codec_state set beside the function in the same definition, cast back to its real
// type. Registering a state of another type with one of them would make that cast undefined.
int16_t OpusDecode(void* s, const uint8_t* p, int16_t n, int16_t* out, int16_t* type) {
  return WebRtcOpus_Decode(static_cast<OpusDecInst*>(s), p, n, out, type);
}
int16_t OpusFec(void* s, const uint8_t* p, int16_t n, int16_t* out, int16_t* type) {
  return WebRtcOpus_DecodeFec(static_cast<OpusDecInst*>(s), p, n, out, type);
}
// Concealment gets no payload, only the decoder state and a frame count, because it runs when a
// packet is missing.
int16_t OpusPlc(void* s, int16_t* out, int16_t frames) {
  return WebRtcOpus_DecodePlcMaster(static_cast<OpusDecInst*>(s), out, frames);
}
int OpusDuration(void* s, const uint8_t* p, int n) { return WebRtcOpus_DurationEst(static_cast<OpusDecInst*>(s), p, n); }
// PCM keeps nothing between frames, so the state is ignored and this is registered with a null
// one.
int16_t L16Decode(void*, const uint8_t* p, int16_t n, int16_t* out, int16_t* type) {
  *type = 1;
  return static_cast<int16_t>(webrtc::PcmDecode(webrtc::PcmLaw::kLinear16, p, n, out));
}
// Serves both PCMu and the G729 registration. The split rule follows the kind, not the function,
// so frame splitting is exercised without a G.729 decoder.
int16_t MuDecode(void*, const uint8_t* p, int16_t n, int16_t* out, int16_t* type) {
  *type = 1;
  return static_cast<int16_t>(webrtc::PcmDecode(webrtc::PcmLaw::kMuLaw, p, n, out));
}

int16_t G722Decode(void* s, const uint8_t* p, int16_t n, int16_t* out, int16_t* type) {
  return WebRtcG722_Decode(static_cast<G722DecInst*>(s), p, n, out, type);
}

// Fills only the required fields. The optional functions keep the struct's defaults, and the Opus
// definitions add theirs afterwards.
WebRtcNetEQ_CodecDef Def(webrtc::WebRtcNetEQDecoder kind, int pt, int fs, void* state,
                         webrtc::WebRtcNetEQ_FuncDecode decode) {
  WebRtcNetEQ_CodecDef def;
  def.codec = kind;
  def.payloadType = static_cast<int16_t>(pt);
  def.codec_fs = static_cast<uint16_t>(fs);
  def.codec_state = state;
  def.funcDecode = decode;
  return def;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the decoders are created on the first call only. They also outlive the jitter
  // buffer below, which holds pointers to them but does not own them.
  static OpusDecInst* opus16 = nullptr;
  static OpusDecInst* opus48 = nullptr;
  static G722DecInst* g722 = nullptr;
  if (opus16 == nullptr) {
    VKX::MessageLogger::setMaxEnabled(VKX::VkCriticalMsg);
    if (WebRtcOpus_DecoderCreate(&opus16, 1, 16000) != 0 || WebRtcOpus_DecoderCreate(&opus48, 1, 48000) != 0 ||
        WebRtcG722_CreateDecoder(&g722) != 0) {
      return 0;
    }
  }
  // A new instance for each input, so no buffered packets, timestamps or statistics carry over
  // from the previous one.
  webrtc::NetEq neteq;
  WebRtcNetEQ_CodecDef o16 = Def(webrtc::kDecoderOpus_16, 122, 16000, opus16, OpusDecode);
  o16.funcDecodeRCU = OpusFec;
  o16.funcDecodePLC = OpusPlc;
  o16.funcDurationEst = OpusDuration;
  // The copy keeps the FEC, concealment and duration functions. They work for both rates because
  // each acts on the state it is handed, which is replaced below.
  WebRtcNetEQ_CodecDef o48 = o16;
  o48.codec = webrtc::kDecoderOpus_48_mono;
  o48.payloadType = 123;
  o48.codec_fs = 48000;
  o48.codec_state = opus48;
  if (neteq.RegisterCodec(o16) != 0 || neteq.RegisterCodec(o48) != 0 ||
      neteq.RegisterCodec(Def(webrtc::kDecoderPCM16Bwb, 108, 16000, nullptr, L16Decode)) != 0 ||
      neteq.RegisterCodec(Def(webrtc::kDecoderPCMu, 0, 8000, nullptr, MuDecode)) != 0 ||
      neteq.RegisterCodec(Def(webrtc::kDecoderG729, 18, 8000, nullptr, MuDecode)) != 0 ||
      neteq.RegisterCodec(Def(webrtc::kDecoderG722, 9, 16000, g722, G722Decode)) != 0 ||
      neteq.RegisterCodec(Def(webrtc::kDecoderCNG, 13, 8000, nullptr, nullptr)) != 0 ||
      neteq.RegisterCodec(Def(webrtc::kDecoderCNG, 100, 48000, nullptr, nullptr)) != 0 ||
      neteq.RegisterCodec(Def(webrtc::kDecoderAVT, 106, 8000, nullptr, nullptr)) != 0 ||
      neteq.RegisterCodec(Def(webrtc::kDecoderRED, 127, 8000, nullptr, nullptr)) != 0) {
    return 0;
  }
  // 99 is not registered, so it reaches the refusal of unknown types. 127 is listed twice, giving
  // RED two of the twelve selector values.
  static const uint8_t kPayloadTypes[] = {122, 123, 108, 0, 18, 99, 9, 13, 100, 106, 127, 127};
  size_t pos = 0;
  int16_t out[960];
  while (pos + 9 <= size) {
    const uint8_t pt = kPayloadTypes[data[pos] % sizeof(kPayloadTypes)];
    const uint16_t seq = static_cast<uint16_t>(data[pos + 1] << 8 | data[pos + 2]);
    // The top byte is widened before the shift, since shifting a promoted int by 24 could overflow
    // into the sign bit.
    const uint32_t ts = static_cast<uint32_t>(data[pos + 3]) << 24 | data[pos + 4] << 16 | data[pos + 5] << 8 |
                        data[pos + 6];
    int length = data[pos + 7] << 8 | data[pos + 8];
    pos += 9;
    // A length beyond the input is cut to what remains: with 20 bytes in all and a first record
    // claiming 500, the payload is 11 bytes and the loop then ends.
    if (static_cast<size_t>(length) > size - pos) length = static_cast<int>(size - pos);
    (void)neteq.InsertPacket(pt, seq, ts, data + pos, length);
    pos += length;
    int samples = 0, rate = 0;
    webrtc::NetEqOutputType type;
    // The low two bits of the last byte consumed choose 0 to 3 pulls, so a payload ending in 0x06
    // plays 20 ms. With an empty payload that byte is the low length byte; the nine header bytes
    // keep the index in range.
    for (int i = 0; i < (data[pos - 1] & 3); ++i) {
      (void)neteq.GetAudio(16000, out, 960, &samples, &rate, &type);
    }
  }
  return 0;
}
