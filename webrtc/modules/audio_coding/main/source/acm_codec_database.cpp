/*
 * Answers lookups about the supported codecs from three constant tables and creates the wrapper
 * object for a codec. The tables run parallel: one codec id, a value of the header's enum, indexes
 * the codec row, its packet settings and its jitter-buffer decoder kind. A codec description is
 * first resolved to an id by name, frequency and channels, then checked for payload type, packet
 * size and bit rate. Creation goes by name to a small factory function, which picks the id again
 * from frequency and channels. Nothing here is modified after start-up.
 */
#include "webrtc/modules/audio_coding/main/source/acm_codec_database.h"

#include <strings.h>

#include <initializer_list>

#include "webrtc/modules/audio_coding/codecs/pcm/pcm.h"
#include "webrtc/modules/audio_coding/main/source/acm_aac.h"
#include "webrtc/modules/audio_coding/main/source/acm_g722.h"
#include "webrtc/modules/audio_coding/main/source/acm_opus.h"
#include "webrtc/modules/audio_coding/main/source/acm_pcm.h"
#include "webrtc/modules/audio_coding/main/source/acm_playout_payload.h"

namespace webrtc {
namespace {

// Compares without regard to case, so "AAC" and "aac" name the same codec. Neither pointer may be
// null.
bool SameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Rate checks chosen by the codec's own name (iSAC and iLBC aside).
const struct {
  const char* name;
  // A matching entry replaces the default test, which accepts only the row's own rate. This lets
  // AAC run at 32000 although its row says 25600, while PCMU, without an entry, must ask for
  // exactly 64000.
  bool (*valid)(int rate);
} kRateChecks[] = {
    {"amr", ACMCodecDB::IsAMRRateValid},       {"amr-wb", ACMCodecDB::IsAMRwbRateValid},
    {"g7291", ACMCodecDB::IsG7291RateValid},   {"opus", ACMCodecDB::IsOpusRateValid},
    {"speex", ACMCodecDB::IsSpeexRateValid},   {"celt", ACMCodecDB::IsCeltRateValid},
    {"AAC", ACMCodecDB::IsAACRateValid},
};

// The channel count matters only at 48 kHz, where two channels select the stereo row and any other
// count the mono one.
ACMGenericCodec* MakeOpus(const CodecInst& c) {
  switch (c.plfreq) {
    case 8000:
      return new ACMOpus(ACMCodecDB::kOpus8);
    case 16000:
      return new ACMOpus(ACMCodecDB::kOpus16);
    case 48000:
      return new ACMOpus(c.channels == 2 ? ACMCodecDB::kOpus : ACMCodecDB::kOpus48Mono);
    default:
      return nullptr;
  }
}

// Any channel count other than one selects a two-channel row; the count itself is not checked
// here.
ACMGenericCodec* MakeL16(const CodecInst& c) {
  const bool mono = c.channels == 1;
  switch (c.plfreq) {
    case 8000:
      return new ACMPcm(mono ? ACMCodecDB::kPCM16B : ACMCodecDB::kPCM16B_2ch, PcmLaw::kLinear16);
    case 16000:
      return new ACMPcm(mono ? ACMCodecDB::kPCM16Bwb : ACMCodecDB::kPCM16Bwb_2ch, PcmLaw::kLinear16);
    case 32000:
      return new ACMPcm(mono ? ACMCodecDB::kPCM16Bswb32kHz : ACMCodecDB::kPCM16Bswb32kHz_2ch, PcmLaw::kLinear16);
    default:
      return nullptr;
  }
}

ACMGenericCodec* MakePcmu(const CodecInst& c) {
  return new ACMPcm(c.channels == 1 ? ACMCodecDB::kPCMU : ACMCodecDB::kPCMU_2ch, PcmLaw::kMuLaw);
}

ACMGenericCodec* MakePcma(const CodecInst& c) {
  return new ACMPcm(c.channels == 1 ? ACMCodecDB::kPCMA : ACMCodecDB::kPCMA_2ch, PcmLaw::kALaw);
}

// Ignores the description, because AAC has a single row. Rate and channel count are settled later,
// when the wrapper is initialised.
ACMGenericCodec* MakeAac(const CodecInst&) { return new ACMAAC(ACMCodecDB::kAAC); }

ACMGenericCodec* MakeG722(const CodecInst& c) {
  return new ACMG722(c.channels == 1 ? ACMCodecDB::kG722 : ACMCodecDB::kG722_2ch);
}

// Comfort noise has one row per sampling rate, each with its own payload type, so an unknown rate
// gives null rather than a nearby row.
ACMGenericCodec* MakeCng(const CodecInst& c) {
  switch (c.plfreq) {
    case 8000:
      return new ACMPlayoutPayload(ACMCodecDB::kCNNB);
    case 16000:
      return new ACMPlayoutPayload(ACMCodecDB::kCNWB);
    case 32000:
      return new ACMPlayoutPayload(ACMCodecDB::kCNSWB);
    case 48000:
      return new ACMPlayoutPayload(ACMCodecDB::kCNFB);
    default:
      return nullptr;
  }
}

ACMGenericCodec* MakeTelephoneEvent(const CodecInst&) { return new ACMPlayoutPayload(ACMCodecDB::kAVT); }
ACMGenericCodec* MakeRed(const CodecInst&) { return new ACMPlayoutPayload(ACMCodecDB::kRED); }

// Wrappers by codec name. Names without an entry have no library here.
const struct {
  const char* name;
  // Returns a new object that the caller owns, or null when the codec has no row at that
  // frequency.
  ACMGenericCodec* (*make)(const CodecInst& codec);
} kFactories[] = {
    {"opus", MakeOpus},
    {"L16", MakeL16},
    {"PCMU", MakePcmu},
    {"PCMA", MakePcma},
    {"G722", MakeG722},
    {"CN", MakeCng},
    {"telephone-event", MakeTelephoneEvent},
    {"red", MakeRed},
    {"AAC", MakeAac},
};

}  // namespace

// Payload type, name, Hz, packet size, channels, bit rate.
const CodecInst ACMCodecDB::database_[kMaxNumCodecs + 1] = {
    {103, "ISAC", 16000, 480, 1, 32000},
    {104, "ISAC", 32000, 960, 1, 56000},
    {105, "ISAC", 48000, 1440, 1, 56000},
    {107, "L16", 8000, 80, 1, 128000},
    {108, "L16", 16000, 160, 1, 256000},
    {109, "L16", 32000, 320, 1, 512000},
    {111, "L16", 8000, 80, 2, 128000},
    {112, "L16", 16000, 160, 2, 256000},
    {113, "L16", 32000, 320, 2, 512000},
    {0, "PCMU", 8000, 160, 1, 64000},
    {8, "PCMA", 8000, 160, 1, 64000},
    {110, "PCMU", 8000, 160, 2, 64000},
    {118, "PCMA", 8000, 160, 2, 64000},
    {102, "ILBC", 8000, 240, 1, 13300},
    {9, "G722", 16000, 320, 1, 64000},
    {119, "G722", 16000, 320, 2, 64000},
    {120, "opus", 48000, 960, 2, 128000},
    {121, "opus", 8000, 240, 1, 32000},
    {122, "opus", 16000, 320, 1, 64000},
    {123, "opus", 48000, 960, 1, 96000},
    {125, "AAC", 16000, 1024, 1, 25600},
    {13, "CN", 8000, 240, 1, 0},
    {98, "CN", 16000, 480, 1, 0},
    {99, "CN", 32000, 960, 1, 0},
    {100, "CN", 48000, 1440, 1, 0},
    {106, "telephone-event", 8000, 240, 1, 0},
    {127, "red", 8000, 0, 1, 0},
    {-1, "Null", -1, -1, -1, -1},
};

// Allowed packet sizes, basic coding block, channel support.
const ACMCodecDB::CodecSettings ACMCodecDB::codec_settings_[kMaxNumCodecs + 1] = {
    {2, {480, 960}, 0, 1},
    {1, {960}, 0, 1},
    {1, {1440}, 0, 1},
    {4, {80, 160, 240, 320}, 0, 2},
    {4, {160, 320, 480, 640}, 0, 2},
    {2, {320, 640}, 0, 2},
    {4, {80, 160, 240, 320}, 0, 2},
    {4, {160, 320, 480, 640}, 0, 2},
    {2, {320, 640}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {4, {160, 240, 320, 480}, 0, 1},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2},
    {4, {960, 1920, 2880, 3840}, 0, 2},
    {4, {160, 240, 320, 480}, 0, 1},
    {4, {320, 480, 640, 960}, 0, 1},
    {4, {480, 960, 1440, 1920}, 0, 1},
    {2, {1024, 2048}, 0, 1},
    {1, {240}, 240, 1},
    {1, {480}, 480, 1},
    {1, {960}, 960, 1},
    {1, {1440}, 1440, 1},
    {1, {240}, 240, 1},
    {1, {0}, 0, 1},
    {-1, {-1}, -1, -1},
};

// Entry i belongs to row i of database_. A new codec needs an entry at the same position in the
// enum and in all three tables; a table left one entry short still compiles, with its end filled
// with zeros. The four CN rows share one decoder kind.
const WebRtcNetEQDecoder ACMCodecDB::neteq_decoders_[kMaxNumCodecs + 1] = {
    kDecoderISAC,        kDecoderISACswb,     kDecoderISACfb,       kDecoderPCM16B,
    kDecoderPCM16Bwb,    kDecoderPCM16Bswb32kHz, kDecoderPCM16B_2ch, kDecoderPCM16Bwb_2ch,
    kDecoderPCM16Bswb32kHz_2ch, kDecoderPCMu, kDecoderPCMa,          kDecoderPCMu_2ch,
    kDecoderPCMa_2ch,    kDecoderILBC,        kDecoderG722,         kDecoderG722_2ch,
    kDecoderOpus,        kDecoderOpus_8,      kDecoderOpus_16,      kDecoderOpus_48_mono,
    kDecoderAAC,         kDecoderCNG,         kDecoderCNG,          kDecoderCNG,
    kDecoderCNG,         kDecoderAVT,         kDecoderRED,          kDecoderReservedEnd,
};

// Refuses the id of the closing row too, and leaves *codec_inst untouched when it returns -1.
int ACMCodecDB::Codec(int codec_id, CodecInst* codec_inst) {
  if (codec_id < 0 || codec_id >= kNumCodecs) return -1;
  *codec_inst = database_[codec_id];
  return 0;
}

// The first match wins, so row order decides when the frequency is -1: "L16" with one channel
// gives the 8 kHz row 3, and "opus" with one channel gives row 17, as row 16 is stereo.
int ACMCodecDB::CodecId(const char* payload_name, int frequency, int channels) {
  for (int id = 0; id < kNumCodecs; ++id) {
    const CodecInst& row = database_[id];
    if (SameName(row.plname, payload_name) && row.channels == channels &&
        (frequency == -1 || row.plfreq == frequency)) {
      return id;
    }
  }
  return -1;
}

int ACMCodecDB::CodecId(const CodecInst* codec_inst) {
  return CodecId(codec_inst->plname, codec_inst->plfreq, codec_inst->channels);
}

// The checks run in a fixed order, and the first failure decides the code. For AAC at 16 kHz mono,
// a packet of 960 samples gives -40, while 1,024 samples at 100000 bit/s gives -50. *mirror_id is
// written once the packet size has passed, so it stays untouched for -10, -30 and -40.
int ACMCodecDB::CodecNumber(const CodecInst* codec_inst, int* mirror_id) {
  const int id = CodecId(codec_inst);
  if (id < 0) return -10;
  if (!ValidPayloadType(codec_inst->pltype)) return -30;
  // These two skip the size and rate checks. The row of "red" has packet size 0, which the test
  // for a positive size below would refuse.
  if (SameName(codec_inst->plname, "CN") || SameName(codec_inst->plname, "red")) {
    *mirror_id = id;
    return id;
  }
  const CodecSettings& settings = codec_settings_[id];
  bool size_ok = false;
  // Only the first num_packet_sizes entries count; the rest of the array is zero fill.
  for (int i = 0; i < settings.num_packet_sizes; ++i) {
    size_ok = size_ok || settings.packet_sizes_samples[i] == codec_inst->pacsize;
  }
  if (!size_ok || codec_inst->pacsize <= 0) return -40;

  *mirror_id = id;
  bool rate_ok;
  // The three iSAC rows share the wrapper object of row 0, yet the result stays the row's own id:
  // 32 kHz iSAC returns 1 with mirror 0.
  if (SameName(codec_inst->plname, "isac")) {
    rate_ok = IsISACRateValid(codec_inst->rate);
    *mirror_id = kISAC;
  } else if (SameName(codec_inst->plname, "ilbc")) {
    rate_ok = IsILBCRateValid(codec_inst->rate, codec_inst->pacsize);
  } else {
    rate_ok = IsRateValid(id, codec_inst->rate);
    for (const auto& check : kRateChecks) {
      if (SameName(codec_inst->plname, check.name)) rate_ok = check.valid(codec_inst->rate);
    }
  }
  return rate_ok ? id : -50;
}

// Looks up the row only: payload type, packet size and rate are not checked. The result, not
// *mirror_id, tells whether a row was found.
int ACMCodecDB::ReceiverCodecNumber(const CodecInst* codec_inst, int* mirror_id) {
  const int id = CodecId(codec_inst);
  *mirror_id = SameName(codec_inst->plname, "ISAC") ? 0 : id;
  return id;
}

int ACMCodecDB::CodecFreq(int codec_id) {
  return codec_id < 0 || codec_id >= kNumCodecs ? -1 : database_[codec_id].plfreq;
}

// 0 is a valid answer, meaning that one call takes a whole packet; an unknown id gives -1.
int ACMCodecDB::BasicCodingBlock(int codec_id) {
  return codec_id < 0 || codec_id >= kNumCodecs ? -1 : codec_settings_[codec_id].basic_block_samples;
}

const WebRtcNetEQDecoder* ACMCodecDB::NetEQDecoders() { return neteq_decoders_; }

// Ids 0 to 2 become 0. Every other id, even one out of range, comes back unchanged, so the caller
// does the range check.
int ACMCodecDB::MirrorID(int codec_id) {
  if (codec_id >= 0 && codec_id < kNumCodecs && SameName(database_[codec_id].plname, "isac")) return kISAC;
  return codec_id;
}

// Searches by name alone and checks neither payload type, packet size nor bit rate; CodecNumber
// does that.
ACMGenericCodec* ACMCodecDB::CreateCodecInstance(const CodecInst* codec_inst) {
  for (const auto& factory : kFactories) {
    if (SameName(codec_inst->plname, factory.name)) return factory.make(*codec_inst);
  }
  return nullptr;
}

bool ACMCodecDB::IsRateValid(int codec_id, int rate) {
  return codec_id >= 0 && codec_id < kNumCodecs && database_[codec_id].rate == rate;
}

bool ACMCodecDB::IsISACRateValid(int rate) { return rate == -1 || (rate >= 10000 && rate <= 56000); }

// The rate fixes the frame length. At the row's 8 kHz, 13300 goes with 30 ms frames (240 samples,
// or two in 480) and 15200 with 20 ms frames (160, or two in 320).
bool ACMCodecDB::IsILBCRateValid(int rate, int frame_size_samples) {
  if (rate == 13300) return frame_size_samples == 240 || frame_size_samples == 480;
  if (rate == 15200) return frame_size_samples == 160 || frame_size_samples == 320;
  return false;
}

bool ACMCodecDB::IsAMRRateValid(int rate) {
  for (int r : {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200}) {
    if (rate == r) return true;
  }
  return false;
}

bool ACMCodecDB::IsAMRwbRateValid(int rate) {
  for (int r : {7000, 9000, 12000, 14000, 16000, 18000, 20000, 23000, 24000}) {
    if (rate == r) return true;
  }
  return false;
}

// Above 12000 the rates go in steps of 2000 from 14000 to 32000, so 16000 passes and 15000 does
// not.
bool ACMCodecDB::IsG7291RateValid(int rate) {
  return rate == 8000 || rate == 12000 || (rate >= 14000 && rate <= 32000 && rate % 2000 == 0);
}

bool ACMCodecDB::IsOpusRateValid(int rate) { return rate >= 6000 && rate <= 510000; }
bool ACMCodecDB::IsSpeexRateValid(int rate) { return rate > 2000; }
bool ACMCodecDB::IsCeltRateValid(int rate) { return rate >= 48000 && rate <= 128000; }
bool ACMCodecDB::IsAACRateValid(int rate) { return rate >= 8000 && rate <= 96000; }
// An RTP payload type is a 7-bit field, hence the upper limit of 127.
bool ACMCodecDB::ValidPayloadType(int payload_type) { return payload_type >= 0 && payload_type <= 127; }

}  // namespace webrtc
