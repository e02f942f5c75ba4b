// A small jitter buffer: the audio coding module inserts RTP payloads and
// pulls 10 ms of audio. Payloads are split into frames by the kind's split
// rule, stored in timestamp order in a packet buffer sized from the default
// settings of the registered kinds (slots, and memory for the payloads plus
// 24 bytes per frame; a full buffer is flushed), their RTP
// timestamps scaled by the kind's rule, and decoded through the registered
// functions. A missing packet is rebuilt from the in-band FEC of the next one
// when the decoder offers it, else concealed through the decoder's loss
// concealment. Playout starts once the buffer spans the fixed delay, and
// stops (silence) after 100 ms of concealment with nothing buffered.
//
// Three kinds are played here rather than by a registered decoder: comfort
// noise (kind 20: a SID frame sets the level and shape of the noise played
// until the next payload), telephone events (kind 19: the DTMF tone of an
// event replaces the audio for its duration, carried on for up to 70 ms past
// the last update while the event has not ended) and RED (kind 18: the
// primary block is handed on; a redundant block is kept only while nothing
// of its time has arrived or been played, so it stands in for a lost
// primary). Their registrations carry no functions.
//
// One instance plays one channel: stereo is a master and a slave instance.
// Not thread-safe: the owner (the audio coding module) calls it under its
// lock. Registered decoder states belong to the registrant and must outlive
// their registration.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ_NETEQ_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ_NETEQ_H_

#include <deque>
#include <vector>

#include "webrtc/modules/audio_coding/codecs/cng/cng.h"
#include "webrtc/modules/audio_coding/codecs/dtmf/telephone_event.h"
#include "webrtc/modules/audio_coding/neteq/codec_db.h"

namespace webrtc {

enum NetEqOutputType { kOutputNormal = 0, kOutputPLC = 1, kOutputCNG = 2, kOutputSilence = 3 };

struct NetEqStatistics {
  int packets_inserted = 0;
  int frames_decoded = 0;
  int frames_from_fec = 0;
  int frames_from_red = 0;  // redundant blocks played in place of a lost primary
  int concealed_samples = 0;
  int late_frames_dropped = 0;
  int buffer_flushes = 0;
};

class NetEq {
 public:
  NetEq();

  // WebRtcNetEQ_DbAdd's result; on success the decoder is initialised and
  // the packet buffer resized (buffered packets are dropped).
  int RegisterCodec(const WebRtcNetEQ_CodecDef& def);
  int RemoveCodec(WebRtcNetEQDecoder kind);

  // 0 when stored (or dropped as late or duplicate); -1 for an unregistered
  // payload type, an empty payload, one above the buffer's largest payload,
  // one the kind's split rule refuses, or a malformed RED, SID or
  // telephone-event payload.
  int InsertPacket(uint8_t payload_type, uint16_t sequence_number, uint32_t rtp_timestamp, const uint8_t* payload,
                   int length);

  // 10 ms at the rate of the last decoded payload (`idle_rate` before the
  // first) into `out` (`capacity` samples). 0, or -1 when it does not fit.
  // A frame behind the next timestamp due plays only the part that overlaps
  // no audio played, when it began within the last decoded frame; any
  // other late frame, one exactly 2^31 timestamp units away included, is
  // dropped (counted in late_frames_dropped).
  int GetAudio(int idle_rate, int16_t* out, int capacity, int* samples, int* rate, NetEqOutputType* type);

  void SetFixedDelay(int ms) { fixed_delay_ms_ = ms < 0 ? 0 : ms; }
  void Flush();

  const CodecDbInst_t& codec_db() const { return db_; }
  int max_packets() const { return max_slots_; }
  int max_buffer_bytes() const { return max_bytes_; }
  int buffered_packets() const { return static_cast<int>(buffer_.size()); }
  const NetEqStatistics& statistics() const { return stats_; }

 private:
  struct Frame {
    uint32_t timestamp;  // scaled
    uint16_t sequence_number;
    int payload_type;
    std::vector<uint8_t> payload;
    bool redundant;  // from a RED packet's redundant block
  };
  struct DtmfEvent {
    uint32_t start;     // scaled
    uint32_t duration;  // scaled units
    uint8_t event;
    uint8_t volume;
    bool end;
  };

  int InsertPayload(int kind, uint8_t payload_type, uint16_t sequence_number, uint32_t rtp_timestamp,
                    const uint8_t* payload, int length, bool redundant);
  int InsertRed(uint16_t sequence_number, uint32_t rtp_timestamp, const uint8_t* payload, int length);
  int InsertEvents(uint8_t payload_type, uint32_t rtp_timestamp, const uint8_t* payload, int length);
  void Store(Frame frame);
  bool Decode(const Frame& frame, int skip_units);
  bool DecodeFec(const Frame& next);
  void Conceal();
  // Plays the DTMF event that covers the playout point: false when none does.
  bool PlayDtmf(int need);
  // Comfort noise up to `need` samples, or up to the next buffered frame.
  void PlayComfortNoise(int need);
  void Append(const int16_t* samples, int n, int fs);
  uint32_t ScaleTimestamp(uint32_t rtp_timestamp, TimestampScaling scaling);
  uint32_t ScaleUnits(uint32_t units, TimestampScaling scaling) const;
  uint32_t EventEnd(const DtmfEvent& e) const;
  int UnitsForSamples(int samples) const;
  int64_t SamplesForUnits(int64_t units) const;
  // The rate of generated sound: the stream's, else `fallback`.
  int PlayRate(int fallback) const { return fs_ > 0 ? fs_ : fallback; }

  CodecDbInst_t db_;
  int max_slots_ = 0;
  int max_bytes_ = 0;
  int stored_bytes_ = 0;
  std::deque<Frame> buffer_;
  std::vector<int16_t> sync_;  // decoded, not yet played
  std::vector<int16_t> scratch_;
  int fixed_delay_ms_ = 0;

  bool have_anchor_ = false;
  TimestampScaling scaling_ = kTSnoScaling;
  uint32_t rtp_anchor_ = 0;
  uint32_t scaled_anchor_ = 0;

  bool playing_ = false;
  uint32_t next_timestamp_ = 0;  // scaled
  int fs_ = 0;
  int last_kind_ = -1;           // decoder of the last decoded frame
  int last_decoded_samples_ = 0;
  int concealed_in_row_ = 0;     // samples
  NetEqOutputType last_type_ = kOutputSilence;
  NetEqStatistics stats_;

  ComfortNoiseGenerator comfort_noise_;
  bool comfort_noise_on_ = false;  // since a SID frame, until the next payload
  int comfort_noise_fs_ = 0;
  std::vector<DtmfEvent> dtmf_;    // by start, at most kMaxDtmfEvents
  int dtmf_fs_ = 0;
  DtmfToneGenerator tone_;
  uint32_t tone_start_ = 0;        // the event the tone plays
  uint8_t tone_event_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ_NETEQ_H_
