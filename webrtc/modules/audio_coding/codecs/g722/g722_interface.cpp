/*
 * Wraps the spandsp G.722 encoder and decoder in opaque instances that each hold one library
 * state. Create and Free are shared templates that take the library's init and release functions,
 * so both directions follow the same ownership rules. The codec calls check their arguments first,
 * because the lengths decide how far the library reads and writes.
 */
#include "webrtc/modules/audio_coding/codecs/g722/g722_interface.h"

#include <cstdint>
#include <cstdlib>

// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/g722.h>
// clang-format on

struct WebRtcG722EncInst {
  g722_encode_state_t* state;
};

struct WebRtcG722DecInst {
  g722_decode_state_t* state;
};

namespace {

constexpr int kBitRate = 64000;

// Creation and release of either instance: the library's state inside a
// block of our own.
template <typename Inst, typename State>
int16_t Create(Inst** inst, State* (*init)(State*, int, int), int (*release)(State*)) {
  if (inst == nullptr) return -1;
  // Given a null state, the library allocates one; the Init calls pass the existing state instead,
  // which resets it in place.
  State* state = init(nullptr, kBitRate, 0);
  if (state == nullptr) return -1;
  auto* created = static_cast<Inst*>(calloc(1, sizeof(Inst)));
  // The library state is already allocated here, so it has to be released before failing.
  if (created == nullptr) {
    (void)release(state);
    return -1;
  }
  created->state = state;
  *inst = created;
  return 0;
}

template <typename Inst, typename State>
int16_t Free(Inst* inst, int (*release)(State*)) {
  if (inst == nullptr) return -1;
  (void)release(inst->state);
  // Freed last, since the block holds the only pointer to the library state.
  free(inst);
  return 0;
}

}  // namespace

int16_t WebRtcG722_CreateEncoder(G722EncInst** inst) { return Create(inst, g722_encode_init, g722_encode_free); }

int16_t WebRtcG722_EncoderInit(G722EncInst* inst) {
  if (inst == nullptr) return -1;
  return g722_encode_init(inst->state, kBitRate, 0) == nullptr ? -1 : 0;
}

int16_t WebRtcG722_FreeEncoder(G722EncInst* inst) { return Free(inst, g722_encode_free); }

int16_t WebRtcG722_Encode(G722EncInst* inst, const int16_t* speech_in, int16_t len, uint8_t* encoded) {
  // The library reads two samples per byte: an odd count would read one past.
  if (inst == nullptr || speech_in == nullptr || encoded == nullptr || len < 0 || len % 2 != 0) return -1;
  return static_cast<int16_t>(g722_encode(inst->state, encoded, speech_in, len));
}

int16_t WebRtcG722_CreateDecoder(G722DecInst** inst) { return Create(inst, g722_decode_init, g722_decode_free); }

int16_t WebRtcG722_DecoderInit(G722DecInst* inst) {
  if (inst == nullptr) return -1;
  return g722_decode_init(inst->state, kBitRate, 0) == nullptr ? -1 : 0;
}

int16_t WebRtcG722_FreeDecoder(G722DecInst* inst) { return Free(inst, g722_decode_free); }

int16_t WebRtcG722_Decode(G722DecInst* inst, const uint8_t* encoded, int16_t len, int16_t* decoded,
                          int16_t* speech_type) {
  // The result is 2 x len and must fit in int16_t: 16383 bytes give 32766 samples, one byte more
  // would overflow.
  if (inst == nullptr || encoded == nullptr || decoded == nullptr || len < 0 || len > INT16_MAX / 2) return -1;
  *speech_type = 1;
  return static_cast<int16_t>(g722_decode(inst->state, decoded, encoded, len));
}
