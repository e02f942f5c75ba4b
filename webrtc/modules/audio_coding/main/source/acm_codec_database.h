// The audio coding module's codec database: 27 codec rows (row 27 ends each
// table) with their payload types, rates, packet sizes, channel support and
// jitter-buffer decoder kinds; the lookups and checks over them; and the
// factory of codec wrappers. Constant tables; any thread.
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_CODEC_DATABASE_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_CODEC_DATABASE_H_

#include "webrtc/modules/audio_coding/main/source/audio_coding_module_typedefs.h"
#include "webrtc/modules/audio_coding/neteq/webrtc_neteq.h"

namespace webrtc {

class ACMGenericCodec;

class ACMCodecDB {
 public:
  enum {
    kISAC = 0, kISACSWB, kISACFB, kPCM16B, kPCM16Bwb, kPCM16Bswb32kHz, kPCM16B_2ch, kPCM16Bwb_2ch,
    kPCM16Bswb32kHz_2ch, kPCMU, kPCMA, kPCMU_2ch, kPCMA_2ch, kILBC, kG722, kG722_2ch, kOpus, kOpus8,
    kOpus16, kOpus48Mono, kAAC, kCNNB, kCNWB, kCNSWB, kCNFB, kAVT, kRED,
    kNumCodecs,  // 27
    kNone = -1
  };
  enum { kMaxNumCodecs = kNumCodecs, kMaxNumPacketSize = 6 };

  struct CodecSettings {
    int num_packet_sizes;
    int packet_sizes_samples[kMaxNumPacketSize];
    int basic_block_samples;  // 0: one encoder call takes a whole packet
    int channel_support;
  };

  static const CodecInst database_[kMaxNumCodecs + 1];
  static const CodecSettings codec_settings_[kMaxNumCodecs + 1];
  static const WebRtcNetEQDecoder neteq_decoders_[kMaxNumCodecs + 1];

  // Copies row `codec_id` (0..26); -1 otherwise.
  static int Codec(int codec_id, CodecInst* codec_inst);
  // The row of a valid send codec, or -10 (no row), -30 (payload type),
  // -40 (packet size), -50 (rate); *mirror_id gets the row whose wrapper
  // object serves it.
  static int CodecNumber(const CodecInst* codec_inst, int* mirror_id);
  // First row with the name (any case) and channels, and the frequency
  // unless that is -1; -1 when none.
  static int CodecId(const CodecInst* codec_inst);
  static int CodecId(const char* payload_name, int frequency, int channels);
  static int ReceiverCodecNumber(const CodecInst* codec_inst, int* mirror_id);
  static int CodecFreq(int codec_id);
  static int BasicCodingBlock(int codec_id);
  static const WebRtcNetEQDecoder* NetEQDecoders();
  static int MirrorID(int codec_id);
  // A new wrapper (the caller owns it), or null for a codec this engine has
  // no library for (iSAC, iLBC, AMR, ...) or an unknown rate.
  static ACMGenericCodec* CreateCodecInstance(const CodecInst* codec_inst);

  static bool IsRateValid(int codec_id, int rate);
  static bool IsISACRateValid(int rate);
  static bool IsILBCRateValid(int rate, int frame_size_samples);
  static bool IsAMRRateValid(int rate);
  static bool IsAMRwbRateValid(int rate);
  static bool IsG7291RateValid(int rate);
  static bool IsOpusRateValid(int rate);
  static bool IsSpeexRateValid(int rate);
  static bool IsCeltRateValid(int rate);
  static bool IsAACRateValid(int rate);
  static bool ValidPayloadType(int payload_type);
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_ACM_CODEC_DATABASE_H_
