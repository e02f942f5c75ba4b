/*
 * Keeps the decoders registered with a jitter buffer and answers questions about them by payload
 * type or by codec kind. Registrations sit packed at the front of `slots`, `position` maps a kind
 * to its slot or to -1, and a separate table holds the comfort-noise payload type for each of four
 * rates; adding and removing must keep all three in step. Splitting, buffer sizes and timestamp
 * scaling come from a constant table indexed by kind. Failures are returned as kNetEq codes.
 */
#include "webrtc/modules/audio_coding/neteq/codec_db.h"

namespace webrtc {
namespace {

// These values share a field with positive byte counts and with the sample-based codes from -12
// downwards, so a new rule must not collide with either.
enum SplitRule : int16_t {
  kSplitNever = kNetEqNoSplit,
  kSplitUnknown = -2,  // RED, DTMF, comfort noise: no rule
  kSplitIlbc = -3,
};
enum ScalingRule { kScaleNone, kScaleTwo, kScaleTwoThird, kScaleTwoThirdAt48k };

struct KindRule {
  int16_t split_bytes;  // a SplitRule, a sample-based code (-12 ...) or bytes per frame
  // Handed out as deltaTime together with the split size. For G.729, 10 bytes go with 80 timestamp
  // ticks.
  int16_t split_time;
  // Slots and bytes are the buffer needs of one kind; WebRtcNetEQ_GetDefaultCodecSettings takes
  // the largest of each.
  int16_t slots;
  int16_t bytes;
  ScalingRule scaling;
};

// Indexed by kind, 0 and 46 unused.
const KindRule kRules[kDecoderReservedEnd + 1] = {
    {kSplitUnknown, 0, 0, 0, kScaleNone},     // 0
    {-12, 1, 30, 1680, kScaleNone},           // 1 PCMU
    {-12, 1, 30, 1680, kScaleNone},           // 2 PCMA
    {-12, 1, 30, 1680, kScaleNone},           // 3
    {-12, 1, 30, 1680, kScaleNone},           // 4
    {kSplitIlbc, 0, 10, 380, kScaleNone},     // 5 iLBC
    {kSplitNever, 0, 8, 960, kScaleNone},     // 6 iSAC
    {kSplitNever, 0, 8, 1560, kScaleNone},    // 7
    {kSplitNever, 0, 8, 1560, kScaleTwoThird},  // 8
    {-12, 2, 15, 3360, kScaleNone},           // 9 L16
    {-14, 2, 15, 6720, kScaleNone},           // 10
    {-18, 2, 15, 13440, kScaleNone},          // 11
    {-22, 2, 15, 20160, kScaleNone},          // 12
    {-12, 2, 15, 3360, kScaleNone},           // 13
    {-14, 2, 15, 6720, kScaleNone},           // 14
    {-18, 2, 15, 13440, kScaleNone},          // 15
    {-14, 0, 15, 1680, kScaleTwo},            // 16 G.722
    {-14, 0, 15, 1680, kScaleTwo},            // 17
    {kSplitUnknown, 0, 0, 0, kScaleNone},     // 18 RED
    {kSplitUnknown, 0, 0, 0, kScaleTwoThirdAt48k},  // 19 DTMF
    {kSplitUnknown, 0, 0, 0, kScaleTwoThirdAt48k},  // 20 CNG
    {kSplitNever, 0, 15, 6720, kScaleNone},   // 21
    {10, 80, 20, 210, kScaleNone},            // 22 G.729
    {kSplitNever, 0, 10, 840, kScaleNone},    // 23
    {kSplitNever, 0, 10, 400, kScaleNone},    // 24 G.726
    {kSplitNever, 0, 10, 600, kScaleNone},    // 25
    {kSplitNever, 0, 10, 800, kScaleNone},    // 26
    {kSplitNever, 0, 10, 1000, kScaleNone},   // 27
    {40, 320, 10, 420, kScaleNone},           // 28 G.722.1
    {60, 320, 10, 630, kScaleNone},           // 29
    {80, 320, 10, 840, kScaleNone},           // 30
    {60, 640, 10, 630, kScaleNone},           // 31 G.722.1C
    {80, 640, 10, 840, kScaleNone},           // 32
    {120, 640, 10, 1260, kScaleNone},         // 33
    {kSplitNever, 0, 30, 15300, kScaleTwoThird},  // 34 Opus 48 kHz
    {kSplitNever, 0, 30, 1680, kScaleNone},   // 35 Opus 8 kHz
    {kSplitNever, 0, 30, 1680, kScaleNone},   // 36 Opus 16 kHz
    {kSplitNever, 0, 30, 15300, kScaleTwoThird},  // 37 Opus 48 kHz mono
    {kSplitNever, 0, 10, 2048, kScaleNone},   // 38 AAC
    {kSplitNever, 0, 10, 1250, kScaleNone},   // 39
    {kSplitNever, 0, 10, 1250, kScaleNone},   // 40
    {kSplitNever, 0, 10, 1250, kScaleNone},   // 41
    {kSplitNever, 0, 10, 1250, kScaleNone},   // 42
    {33, 160, 10, 340, kScaleNone},           // 43 GSM-FR
    {kSplitNever, 0, 10, 384, kScaleNone},    // 44
    {kSplitNever, 0, 10, 744, kScaleNone},    // 45
    {kSplitUnknown, 0, 0, 0, kScaleNone},     // 46
};

// Has to pass before a kind from a caller is used as an index into `position` or kRules.
bool KindInRange(int kind) { return kind >= 1 && kind <= 45; }

// Besides choosing the comfort-noise entry, this is the sample rate check for every codec added:
// any other rate gives -1 and is refused.
int CngIndex(int fs) {
  switch (fs) {
    case 8000:
      return 0;
    case 16000:
      return 1;
    case 32000:
      return 2;
    case 48000:
      return 3;
    default:
      return -1;
  }
}

}  // namespace

CodecDbInst_t::CodecDbInst_t() : nbrRegCodecs(0) {
  for (int16_t& p : position) p = -1;
  for (int16_t& pt : CNGpayloadType) pt = -1;
}

// The range, rate and payload type checks come before any change, so a refusal by them leaves the
// database as it was. Adding a registered kind under a new payload type replaces its entry, which
// moves to the last slot.
int WebRtcNetEQ_DbAdd(CodecDbInst_t* inst, const WebRtcNetEQ_CodecDef& def) {
  const int kind = def.codec;
  if (!KindInRange(kind)) return kNetEqKindOutOfRange;
  const int cng_index = CngIndex(def.codec_fs);
  if (cng_index < 0) return kNetEqUnsupportedSampleRate;
  // The kind's own slot is checked too, so adding it again with an unchanged payload type also
  // returns kNetEqPayloadTypeInUse.
  for (int k = 1; k < kDecoderReservedEnd; ++k) {
    if (inst->position[k] >= 0 && inst->slots[inst->position[k]].payloadType == def.payloadType) {
      return kNetEqPayloadTypeInUse;
    }
  }
  for (int16_t pt : inst->CNGpayloadType) {
    if (pt == def.payloadType) return kNetEqPayloadTypeInUse;
  }
  if (kind == kDecoderCNG && inst->position[kind] >= 0) {
    // One slot serves every comfort-noise rate; 8 kHz renews its functions.
    inst->CNGpayloadType[cng_index] = def.payloadType;
    if (def.codec_fs == 8000) {
      WebRtcNetEQ_CodecDef& slot = inst->slots[inst->position[kind]];
      // The slot keeps the payload type it was created with. If 16 kHz noise came first as 98 and
      // 8 kHz follows as 13, the slot takes the 8 kHz definition but stays at 98, and 13 is found
      // through CNGpayloadType.
      const int16_t pt = slot.payloadType;
      slot = def;
      slot.payloadType = pt;
    }
    return 0;
  }
  if (inst->position[kind] >= 0) {
    const int removed = WebRtcNetEQ_DbRemove(inst, def.codec);
    if (removed != 0) return removed;
  }
  // Cannot fail for a replacement, since the removal above has just freed a slot.
  if (inst->nbrRegCodecs >= kNetEqMaxRegisteredCodecs) return kNetEqCodecDbFull;
  inst->slots[inst->nbrRegCodecs] = def;
  inst->position[kind] = inst->nbrRegCodecs;
  ++inst->nbrRegCodecs;
  if (kind == kDecoderCNG) inst->CNGpayloadType[cng_index] = def.payloadType;
  return 0;
}

int WebRtcNetEQ_DbRemove(CodecDbInst_t* inst, WebRtcNetEQDecoder codec) {
  if (!KindInRange(codec)) return kNetEqKindOutOfRange;
  const int pos = inst->position[codec];
  if (pos < 0) return kNetEqRemoveNotRegistered;
  // Closes the gap so that the first nbrRegCodecs slots stay in use. Removing slot 1 of three
  // moves slot 2 down to 1, and the loop over `position` below lowers that kind's index to match.
  for (int i = pos; i + 1 < inst->nbrRegCodecs; ++i) inst->slots[i] = inst->slots[i + 1];
  --inst->nbrRegCodecs;
  inst->slots[inst->nbrRegCodecs] = WebRtcNetEQ_CodecDef();
  inst->position[codec] = -1;
  for (int k = 1; k < kDecoderReservedEnd; ++k) {
    if (inst->position[k] > pos) --inst->position[k];
  }
  if (codec == kDecoderCNG) {
    // All comfort-noise rates share one slot, so removing it forgets every rate's payload type.
    for (int16_t& pt : inst->CNGpayloadType) pt = -1;
  }
  return 0;
}

// Copies the whole definition out; `out` is left untouched if the kind is not registered.
int WebRtcNetEQ_DbGetPtrs(const CodecDbInst_t* inst, WebRtcNetEQDecoder codec, WebRtcNetEQ_CodecDef* out) {
  if (!KindInRange(codec) || inst->position[codec] < 0) return kNetEqCodecNotRegistered;
  *out = inst->slots[inst->position[codec]];
  return 0;
}

int WebRtcNetEQ_DbGetCodec(const CodecDbInst_t* inst, int payload_type) {
  for (int16_t pt : inst->CNGpayloadType) {
    // Free entries hold -1, and the sign test keeps a payload type of -1 from matching them.
    if (pt >= 0 && pt == payload_type) return kDecoderCNG;
  }
  for (int i = 0; i < inst->nbrRegCodecs; ++i) {
    if (inst->slots[i].payloadType == payload_type) return inst->slots[i].codec;
  }
  return kNetEqPayloadTypeUnknown;
}

// For comfort noise this is the type stored in the shared slot, not those of rates added later.
int WebRtcNetEQ_DbGetPayload(const CodecDbInst_t* inst, WebRtcNetEQDecoder codec) {
  if (!KindInRange(codec) || inst->position[codec] < 0) return kNetEqPayloadNotRegistered;
  return inst->slots[inst->position[codec]].payloadType;
}

int WebRtcNetEQ_DbGetSampleRate(const CodecDbInst_t* inst, int payload_type) {
  static const int kCngRates[4] = {8000, 16000, 32000, 48000};
  // Comfort noise is looked up first because its shared slot records a single rate, which need not
  // be that of the payload type asked for. An unknown type gives 0.
  for (int i = 0; i < 4; ++i) {
    if (inst->CNGpayloadType[i] >= 0 && inst->CNGpayloadType[i] == payload_type) return kCngRates[i];
  }
  for (int i = 0; i < inst->nbrRegCodecs; ++i) {
    if (inst->slots[i].payloadType == payload_type) return inst->slots[i].codec_fs;
  }
  return 0;
}

int WebRtcNetEQ_DbGetSplitInfo(SplitInfo* inst, WebRtcNetEQDecoder codec, int coded_size) {
  // Set before any check, so the result reads as no split on every error path as well.
  inst->deltaBytes = kNetEqNoSplit;
  inst->deltaTime = 0;
  if (!KindInRange(codec)) return kNetEqUnknownKind;
  const KindRule& rule = kRules[codec];
  switch (rule.split_bytes) {
    case kSplitUnknown:
      return kNetEqUnknownKind;
    case kSplitNever:
      return 0;
    case kSplitIlbc:
      // 20 ms frames of 38 bytes or 30 ms frames of 50 bytes, up to 12 each.
      if (coded_size > 0 && coded_size % 38 == 0 && coded_size <= 456) {
        inst->deltaBytes = 38;
        inst->deltaTime = 160;
        return 0;
      }
      if (coded_size > 0 && coded_size % 50 == 0 && coded_size <= 600) {
        inst->deltaBytes = 50;
        inst->deltaTime = 240;
        return 0;
      }
      return kNetEqIlbcSplitError;
    default:
      inst->deltaBytes = rule.split_bytes;
      inst->deltaTime = rule.split_time;
      return 0;
  }
}

// Sizes one buffer to suit any of the given codecs. The largest byte and slot needs are found
// independently, so they may come from different kinds, and the overhead of every slot is added to
// the bytes.
int WebRtcNetEQ_GetDefaultCodecSettings(const WebRtcNetEQDecoder* codecs, int count, int* max_bytes,
                                        int* max_slots, int* per_slot_overhead_bytes) {
  int result = 0;
  int bytes = 0;
  int slots = 0;
  for (int i = 0; i < count; ++i) {
    if (!KindInRange(codecs[i])) {
      // The error is remembered, but the remaining kinds still count, so the outputs are filled in
      // either way.
      result = kNetEqUnknownKind;
      continue;
    }
    const KindRule& rule = kRules[codecs[i]];
    if (rule.bytes > bytes) bytes = rule.bytes;
    if (rule.slots > slots) slots = rule.slots;
  }
  *max_slots = slots;
  *max_bytes = bytes + kNetEqPerSlotOverhead * slots;
  *per_slot_overhead_bytes = kNetEqPerSlotOverhead;
  return result;
}

// Scaling is a property of the kind, except for telephone events and comfort noise, where the
// registered rate decides. An unknown payload type returns the negative lookup code and leaves
// `scaling` alone.
int WebRtcNetEQ_GetTimestampScaling(const CodecDbInst_t* inst, int payload_type, TimestampScaling* scaling) {
  const int kind = WebRtcNetEQ_DbGetCodec(inst, payload_type);
  if (kind < 0) return kind;
  switch (kRules[kind].scaling) {
    case kScaleNone:
      *scaling = kTSnoScaling;
      break;
    case kScaleTwo:
      *scaling = kTSscalingTwo;
      break;
    case kScaleTwoThird:
      *scaling = kTSscalingTwoThird;
      break;
    case kScaleTwoThirdAt48k:
      // At 48 kHz these payloads scale like the 48 kHz Opus rows. At other rates `scaling` is not
      // written, so the caller's value stays in force.
      if (WebRtcNetEQ_DbGetSampleRate(inst, payload_type) == 48000) *scaling = kTSscalingTwoThird;
      break;
  }
  return 0;
}

}  // namespace webrtc
