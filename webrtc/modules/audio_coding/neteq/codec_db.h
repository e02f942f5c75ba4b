// The jitter buffer's codec database and its per-kind rules: registration of
// decoders by kind and payload type, frame splitting, packet-buffer sizing
// and RTP timestamp scaling. Results are 0 or the codes of webrtc_neteq.h.
// A database belongs to its jitter buffer and is used under that buffer's
// lock; the rule lookups have no state.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ_CODEC_DB_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ_CODEC_DB_H_

#include "webrtc/modules/audio_coding/neteq/webrtc_neteq.h"

namespace webrtc {

enum { kNetEqMaxRegisteredCodecs = 47, kNetEqPerSlotOverhead = 24, kNetEqNoSplit = -1 };

// Output samples per RTP timestamp unit.
enum TimestampScaling {
  kTSnoScaling = 0,       // one
  kTSscalingTwo = 1,      // two per unit
  kTSscalingTwoThird = 2  // two per three units
};

// How a payload is cut into frames: `deltaBytes` per frame and `deltaTime`
// samples per frame. deltaBytes -1 never splits; a negative value below -1
// marks a sample-based codec: -(10 + 2 x rate / 8000), cut into 20 ms
// frames, with deltaTime its bytes per sample (0 for half a byte).
struct SplitInfo {
  int16_t deltaBytes = kNetEqNoSplit;
  int16_t deltaTime = 0;
};

struct CodecDbInst_t {
  CodecDbInst_t();
  int16_t position[kDecoderReservedEnd];  // per kind: slot index, -1 when not registered
  int16_t nbrRegCodecs;
  WebRtcNetEQ_CodecDef slots[kNetEqMaxRegisteredCodecs];
  int16_t CNGpayloadType[4];  // comfort noise at 8, 16, 32 and 48 kHz; -1 when unset
};

int WebRtcNetEQ_DbAdd(CodecDbInst_t* inst, const WebRtcNetEQ_CodecDef& def);
int WebRtcNetEQ_DbRemove(CodecDbInst_t* inst, WebRtcNetEQDecoder codec);
int WebRtcNetEQ_DbGetPtrs(const CodecDbInst_t* inst, WebRtcNetEQDecoder codec, WebRtcNetEQ_CodecDef* out);
// The kind registered for a payload type (20 for a comfort-noise type).
int WebRtcNetEQ_DbGetCodec(const CodecDbInst_t* inst, int payload_type);
int WebRtcNetEQ_DbGetPayload(const CodecDbInst_t* inst, WebRtcNetEQDecoder codec);
// 0 when the payload type is unknown.
int WebRtcNetEQ_DbGetSampleRate(const CodecDbInst_t* inst, int payload_type);
// `coded_size` (payload bytes) matters only for iLBC.
int WebRtcNetEQ_DbGetSplitInfo(SplitInfo* inst, WebRtcNetEQDecoder codec, int coded_size);
// Packet-buffer sizing for a list of kinds: the largest slot count and the
// largest payload plus 24 bytes per slot. -5006 when a kind is outside 1..45.
int WebRtcNetEQ_GetDefaultCodecSettings(const WebRtcNetEQDecoder* codecs, int count, int* max_bytes,
                                        int* max_slots, int* per_slot_overhead_bytes);
// Sets *scaling from the payload type's kind; kinds 19 and 20 change it only
// at 48 kHz. -5004 for an unknown payload type.
int WebRtcNetEQ_GetTimestampScaling(const CodecDbInst_t* inst, int payload_type, TimestampScaling* scaling);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ_CODEC_DB_H_
