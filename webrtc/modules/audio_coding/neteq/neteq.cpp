/*
 * Turns RTP payloads that arrive unevenly into 10 ms blocks of audio. InsertPacket unpacks
 * redundancy, queues telephone events and cuts payloads into frames, which Store keeps ordered by
 * scaled timestamp. GetAudio moves a playout point, next_timestamp_, along the same time line and
 * fills sync_ from tones, decoded frames, comfort noise, rebuilt packets or concealment until a
 * block is ready. A codec must be registered before its payloads are accepted; registering one
 * also sets the buffer limits and flushes what is queued.
 */
#include "webrtc/modules/audio_coding/neteq/neteq.h"

#include <algorithm>

#include "webrtc/modules/rtp_rtcp/wire/red.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// Signed distance that survives wraparound: Diff(5, 0xFFFFFFFB) is 10. The order is right only
// while the two are less than half the 32-bit range apart.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Stop concealing after this long with nothing buffered.
constexpr int kMaxConcealMs = 100;
// A telephone event that has not ended plays on this long past its last update.
constexpr int kDtmfExtrapolationMs = 70;
constexpr size_t kMaxDtmfEvents = 16;
constexpr size_t kMaxRedBlocks = 8;
constexpr int kMaxEventsPerPacket = 16;

}  // namespace

// Decoders, tones and noise share this one buffer, so a result must be appended to sync_ before
// the next of them runs.
NetEq::NetEq() : scratch_(kNetEqMaxDecodedSamples) {}

// The limits are maxima over the registered kinds, so they are worked out again from all slots. A
// decoder that fails to start is taken out of the database, and limits and queued audio stay as
// they were.
int NetEq::RegisterCodec(const WebRtcNetEQ_CodecDef& def) {
  const int result = WebRtcNetEQ_DbAdd(&db_, def);
  if (result != 0) return result;
  if (def.funcDecodeInit != nullptr && def.funcDecodeInit(def.codec_state) < 0) {
    (void)WebRtcNetEQ_DbRemove(&db_, def.codec);
    return -1;
  }
  WebRtcNetEQDecoder kinds[kNetEqMaxRegisteredCodecs];
  int count = 0;
  for (int i = 0; i < db_.nbrRegCodecs; ++i) kinds[count++] = db_.slots[i].codec;
  int overhead = 0;
  (void)WebRtcNetEQ_GetDefaultCodecSettings(kinds, count, &max_bytes_, &max_slots_, &overhead);
  Flush();
  return 0;
}

int NetEq::RemoveCodec(WebRtcNetEQDecoder kind) {
  const int result = WebRtcNetEQ_DbRemove(&db_, kind);
  if (result == 0) {
    Flush();
    // Keeps Conceal and DecodeFec from taking this kind for the last one decoded if it is
    // registered again before anything has played.
    if (last_kind_ == kind) last_kind_ = -1;
  }
  return result;
}

// Stops playout, so GetAudio has to build up the delay again. The timestamp anchor and its scaling
// stay, which keeps later packets on the same scaled time line.
void NetEq::Flush() {
  buffer_.clear();
  stored_bytes_ = 0;
  sync_.clear();
  playing_ = false;
  comfort_noise_on_ = false;
  comfort_noise_.Reset();
  dtmf_.clear();
  tone_.Reset();
}

// Maps an RTP timestamp onto a time line that stays continuous when the scaling changes. With two
// thirds and both anchors at 1000, 1960 becomes 1000 + 960 x 2 / 3 = 1640. The first timestamp
// seen maps to itself.
uint32_t NetEq::ScaleTimestamp(uint32_t rtp_timestamp, TimestampScaling scaling) {
  if (!have_anchor_) {
    have_anchor_ = true;
    rtp_anchor_ = rtp_timestamp;
    scaled_anchor_ = rtp_timestamp;
    scaling_ = scaling;
    return rtp_timestamp;
  }
  const int64_t diff = Diff(rtp_timestamp, rtp_anchor_);
  int64_t scaled = diff;
  // The stretch since the anchor is scaled by the factor in force until now; the new one applies
  // only from this timestamp on.
  if (scaling_ == kTSscalingTwo) scaled = diff * 2;
  if (scaling_ == kTSscalingTwoThird) scaled = diff * 2 / 3;
  const uint32_t result = scaled_anchor_ + static_cast<uint32_t>(scaled);
  // An older timestamp leaves the anchor alone unless the scaling changes, so reordered packets do
  // not pull it back.
  if (diff >= 0 || scaling != scaling_) {
    rtp_anchor_ = rtp_timestamp;
    scaled_anchor_ = result;
    scaling_ = scaling;
  }
  return result;
}

// Rounds down: at two thirds 480 samples are 320 units, but a single sample is 0 units, so callers
// must handle a step of zero. At the other scalings a scaled unit is one sample.
int NetEq::UnitsForSamples(int samples) const {
  return scaling_ == kTSscalingTwoThird ? samples * 2 / 3 : samples;
}

int64_t NetEq::SamplesForUnits(int64_t units) const { return scaling_ == kTSscalingTwoThird ? units * 3 / 2 : units; }

// Scales a length, not a position, so the anchor is not involved.
uint32_t NetEq::ScaleUnits(uint32_t units, TimestampScaling scaling) const {
  if (scaling == kTSscalingTwo) return units * 2;
  if (scaling == kTSscalingTwoThird) return static_cast<uint32_t>(static_cast<uint64_t>(units) * 2 / 3);
  return units;
}

// An unknown payload type reaches InsertPayload as a negative kind and is refused there.
int NetEq::InsertPacket(uint8_t payload_type, uint16_t sequence_number, uint32_t rtp_timestamp,
                        const uint8_t* payload, int length) {
  if (payload == nullptr || length <= 0) return -1;
  const int kind = WebRtcNetEQ_DbGetCodec(&db_, payload_type);
  int result;
  if (kind == kDecoderRED) {
    result = InsertRed(sequence_number, rtp_timestamp, payload, length);
  } else if (kind == kDecoderAVT) {
    result = InsertEvents(payload_type, rtp_timestamp, payload, length);
  } else {
    result = InsertPayload(kind, payload_type, sequence_number, rtp_timestamp, payload, length, false);
  }
  if (result == 0) ++stats_.packets_inserted;
  return result;
}

// The last block is the primary; those before it repeat earlier data and are placed by subtracting
// their offset from the packet's timestamp. A bad redundant block is passed over, and the packet's
// result is the primary's.
int NetEq::InsertRed(uint16_t sequence_number, uint32_t rtp_timestamp, const uint8_t* payload, int length) {
  red::Block blocks[kMaxRedBlocks];
  const size_t count = red::ParseBlocks(payload, static_cast<size_t>(length), blocks, kMaxRedBlocks);
  if (count == 0) {
    WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, -1, "malformed RED payload of %d bytes", length);
    return -1;
  }
  const red::Block& primary = blocks[count - 1];
  const int primary_kind = WebRtcNetEQ_DbGetCodec(&db_, primary.payload_type);
  if (primary_kind < 0 || primary_kind == kDecoderRED) return -1;
  // Redundancy first: what it stands for is older than the primary.
  for (size_t i = 0; i + 1 < count; ++i) {
    const red::Block& b = blocks[i];
    const int kind = WebRtcNetEQ_DbGetCodec(&db_, b.payload_type);
    if (kind < 0 || kind == kDecoderRED || b.length == 0) continue;
    const uint32_t timestamp = rtp_timestamp - b.timestamp_offset;
    if (kind == kDecoderAVT) {
      (void)InsertEvents(b.payload_type, timestamp, b.data, static_cast<int>(b.length));
    } else {
      (void)InsertPayload(kind, b.payload_type, sequence_number, timestamp, b.data, static_cast<int>(b.length), true);
    }
  }
  // Tested after the loop, so redundancy carried with an empty primary is kept although the call
  // returns -1.
  if (primary.length == 0) return -1;
  if (primary_kind == kDecoderAVT) {
    return InsertEvents(primary.payload_type, rtp_timestamp, primary.data, static_cast<int>(primary.length));
  }
  return InsertPayload(primary_kind, primary.payload_type, sequence_number, rtp_timestamp, primary.data,
                       static_cast<int>(primary.length), false);
}

int NetEq::InsertEvents(uint8_t payload_type, uint32_t rtp_timestamp, const uint8_t* payload, int length) {
  TelephoneEvent events[kMaxEventsPerPacket];
  const int count = ParseTelephoneEvents(payload, length, events, kMaxEventsPerPacket);
  if (count <= 0) {
    WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, -1, "malformed telephone-event payload of %d bytes", length);
    return -1;
  }
  // The current scaling is the starting value because the lookup leaves it unchanged for telephone
  // events below 48 kHz.
  TimestampScaling scaling = scaling_;
  if (WebRtcNetEQ_GetTimestampScaling(&db_, payload_type, &scaling) != 0) return -1;
  if (dtmf_fs_ == 0) dtmf_fs_ = WebRtcNetEQ_DbGetSampleRate(&db_, payload_type);
  // Packed events follow one another from the packet's timestamp.
  uint32_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const TelephoneEvent& t = events[i];
    const uint32_t start = ScaleTimestamp(rtp_timestamp + offset, scaling);
    // Added before the skips below, so an event passed over still moves the start of those packed
    // behind it.
    offset += t.duration;
    if (t.event >= kDtmfEvents) continue;  // not a tone: nothing to play
    DtmfEvent e = {start, ScaleUnits(t.duration, scaling), t.event, t.volume, t.end};
    // Repeats of the final report can come after the tone has played and been removed; without
    // this test they would start it again.
    if (playing_ && Diff(EventEnd(e), next_timestamp_) <= 0) continue;  // already over
    auto it = std::find_if(dtmf_.begin(), dtmf_.end(),
                           [&](const DtmfEvent& d) { return d.start == e.start && d.event == e.event; });
    if (it != dtmf_.end()) {
      // An update: the event has lasted longer, or ended.
      it->duration = std::max(it->duration, e.duration);
      // An end once seen stays set and the longest duration wins, so an older report arriving late
      // cannot reopen or shorten the event.
      it->end = it->end || e.end;
      it->volume = e.volume;
      continue;
    }
    if (dtmf_.size() >= kMaxDtmfEvents) dtmf_.erase(dtmf_.begin());
    auto at = dtmf_.end();
    while (at != dtmf_.begin() && Diff(std::prev(at)->start, e.start) > 0) --at;
    // Kept sorted by start, because PlayDtmf looks only at the front.
    dtmf_.insert(at, e);
  }
  return 0;
}

int NetEq::InsertPayload(int kind, uint8_t payload_type, uint16_t sequence_number, uint32_t rtp_timestamp,
                         const uint8_t* payload, int length, bool redundant) {
  WebRtcNetEQ_CodecDef def;
  if (kind < 0 || WebRtcNetEQ_DbGetPtrs(&db_, static_cast<WebRtcNetEQDecoder>(kind), &def) != 0 ||
      (def.funcDecode == nullptr && kind != kDecoderCNG)) {
    return -1;
  }
  // Taking the slot overhead off the limit leaves the largest payload of the registered kinds: for
  // AAC alone, 2288 - 24 x 10 = 2048. A frame that passes therefore fits in a buffer just emptied
  // by Store.
  if (length > max_bytes_ - kNetEqPerSlotOverhead * max_slots_) {
    WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, -1, "payload of %d bytes above the buffer's largest", length);
    return -1;
  }
  TimestampScaling scaling = scaling_;
  if (WebRtcNetEQ_GetTimestampScaling(&db_, payload_type, &scaling) != 0) return -1;
  SplitInfo split;
  const int split_result = WebRtcNetEQ_DbGetSplitInfo(&split, static_cast<WebRtcNetEQDecoder>(kind), length);
  // Other split errors are let through: a kind without a split rule, such as comfort noise, keeps
  // its payload whole.
  if (split_result == kNetEqIlbcSplitError) return -1;

  // Frame size in bytes and in RTP units; 0 keeps the payload whole.
  int frame_bytes = 0;
  int frame_units = 0;
  if (split.deltaBytes < kNetEqNoSplit) {
    // Sample based: 20 ms frames at the rate the code names.
    const int samples = (-split.deltaBytes - 10) / 2 * 8000 / 50;
    // PCMu, -12 with 1, gives 160 samples in 160 bytes. PCM16 at 16 kHz, -14 with 2, gives 320
    // samples in 640 bytes; G.722, -14 with 0, gives 320 samples in 160 bytes.
    frame_bytes = split.deltaTime > 0 ? samples * split.deltaTime : samples / 2;
    frame_units = samples;
    if (split.deltaTime == 0) frame_units = frame_bytes;  // G.722: one unit per byte
  } else if (split.deltaBytes > 0 && length > split.deltaBytes && length % split.deltaBytes == 0) {
    // iLBC of 114 bytes becomes three frames of 38 bytes, 160 units apart.
    frame_bytes = split.deltaBytes;
    frame_units = split.deltaTime;
  }
  if (frame_bytes <= 0 || frame_bytes >= length) {
    frame_bytes = length;
    frame_units = 0;
  }
  // The last frame may be short: 300 bytes of PCMu make frames of 160 and 140 bytes.
  for (int offset = 0, units = 0; offset < length; offset += frame_bytes, units += frame_units) {
    const int n = std::min(frame_bytes, length - offset);
    const uint32_t timestamp = ScaleTimestamp(rtp_timestamp + units, scaling);
    // Redundancy for what has already played is of no use.
    if (redundant && playing_ && Diff(timestamp, next_timestamp_) < 0) continue;
    Store({timestamp, sequence_number, payload_type, std::vector<uint8_t>(payload + offset, payload + offset + n),
           redundant});
  }
  return 0;
}

// Keeps the buffer sorted, with at most one frame per timestamp. Duplicates are handled before the
// space check, so a repeated packet cannot cause a flush.
void NetEq::Store(Frame frame) {
  for (Frame& f : buffer_) {
    if (f.timestamp != frame.timestamp) continue;
    // A duplicate; a primary takes the place of redundancy for its time.
    if (f.redundant && !frame.redundant) {
      // The sizes are compared before the move, which empties frame.payload.
      stored_bytes_ += static_cast<int>(frame.payload.size()) - static_cast<int>(f.payload.size());
      f = std::move(frame);
    }
    return;
  }
  // The buffer's memory holds the payloads and 24 bytes per stored frame.
  const int used = stored_bytes_ + kNetEqPerSlotOverhead * static_cast<int>(buffer_.size());
  if (static_cast<int>(buffer_.size()) >= max_slots_ ||
      used + kNetEqPerSlotOverhead + static_cast<int>(frame.payload.size()) > max_bytes_) {
    WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, -1, "packet buffer full (%d frames): flushed",
                 static_cast<int>(buffer_.size()));
    // Only the frames go; sync_, the playout point and the events stay, so playout runs on and has
    // to bridge the gap.
    buffer_.clear();
    stored_bytes_ = 0;
    ++stats_.buffer_flushes;
  }
  auto it = buffer_.end();
  while (it != buffer_.begin() && Diff(std::prev(it)->timestamp, frame.timestamp) > 0) --it;
  stored_bytes_ += static_cast<int>(frame.payload.size());
  buffer_.insert(it, std::move(frame));
}

// sync_ holds samples of one rate, so a change of rate discards what has not been played.
void NetEq::Append(const int16_t* samples, int n, int fs) {
  if (fs != fs_) {
    sync_.clear();
    fs_ = fs;
  }
  sync_.insert(sync_.end(), samples, samples + n);
}

// skip_units is the part at the start of the frame whose time has already been filled. On failure
// the playout point stays where it was.
bool NetEq::Decode(const Frame& frame, int skip_units) {
  const int kind = WebRtcNetEQ_DbGetCodec(&db_, frame.payload_type);
  WebRtcNetEQ_CodecDef def;
  if (kind < 0 || WebRtcNetEQ_DbGetPtrs(&db_, static_cast<WebRtcNetEQDecoder>(kind), &def) != 0) return false;
  if (kind == kDecoderCNG) {
    // A SID frame: noise of its level and shape plays until the next payload.
    SidFrame sid;
    if (!ParseSid(frame.payload.data(), static_cast<int>(frame.payload.size()), &sid)) return false;
    comfort_noise_.Update(sid);
    // No samples are made here and the playout point does not move; GetAudio goes on to
    // PlayComfortNoise in its loop.
    comfort_noise_on_ = true;
    comfort_noise_fs_ = WebRtcNetEQ_DbGetSampleRate(&db_, frame.payload_type);
    concealed_in_row_ = 0;
    last_type_ = kOutputCNG;
    ++stats_.frames_decoded;
    if (frame.redundant) ++stats_.frames_from_red;
    return true;
  }
  // Only the first part of a decoded frame is ever skipped.
  if (def.funcDecode == nullptr || skip_units < 0) return false;
  int16_t type = 0;
  const int n = def.funcDecode(def.codec_state, frame.payload.data(), static_cast<int16_t>(frame.payload.size()),
                               scratch_.data(), &type);
  if (n <= 0 || n > kNetEqMaxDecodedSamples) {
    WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, -1, "decoding payload type %d failed (%d)", frame.payload_type, n);
    return false;
  }
  const int64_t skip = SamplesForUnits(skip_units);
  if (skip < n) Append(scratch_.data() + skip, n - static_cast<int>(skip), def.codec_fs);
  // Set from the frame, not advanced from the old point: at one unit per sample, a 160-sample
  // frame at 1000 reached at 1080 adds its last 80 samples and puts the point at 1160.
  next_timestamp_ = frame.timestamp + UnitsForSamples(n);
  last_kind_ = kind;
  last_decoded_samples_ = n;
  concealed_in_row_ = 0;
  last_type_ = type == 2 ? kOutputCNG : kOutputNormal;
  comfort_noise_on_ = false;
  ++stats_.frames_decoded;
  if (frame.redundant) ++stats_.frames_from_red;
  return true;
}

// Rebuilds the packet before `next` from data inside `next`, which stays in the buffer to be
// decoded in its turn. Its kind must be the one that decoded last.
bool NetEq::DecodeFec(const Frame& next) {
  const int kind = WebRtcNetEQ_DbGetCodec(&db_, next.payload_type);
  WebRtcNetEQ_CodecDef def;
  if (kind < 0 || kind != last_kind_ || WebRtcNetEQ_DbGetPtrs(&db_, static_cast<WebRtcNetEQDecoder>(kind), &def) != 0 ||
      def.funcDecodeRCU == nullptr || def.funcDurationEst == nullptr) {
    return false;
  }
  // Only a single missing packet of the next one's length is rebuilt.
  const int gap = Diff(next.timestamp, next_timestamp_);
  const int duration = def.funcDurationEst(def.codec_state, next.payload.data(), static_cast<int>(next.payload.size()));
  // At two thirds a 960-sample estimate is 640 units, so a gap of 640 is rebuilt, while 1280, two
  // packets missing, goes to concealment first.
  if (gap <= 0 || duration <= 0 || UnitsForSamples(duration) != gap) return false;
  int16_t type = 0;
  const int n = def.funcDecodeRCU(def.codec_state, next.payload.data(), static_cast<int16_t>(next.payload.size()),
                                  scratch_.data(), &type);
  if (n <= 0 || n > duration) return false;
  Append(scratch_.data(), n, def.codec_fs);
  next_timestamp_ += UnitsForSamples(n);
  concealed_in_row_ = 0;
  last_type_ = kOutputNormal;
  ++stats_.frames_from_fec;
  return true;
}

// Falls back to silence when the last decoder has no concealment or its result is unusable. Moving
// the playout point on makes a frame for this time late, and concealed_in_row_ tells GetAudio when
// to stop.
void NetEq::Conceal() {
  WebRtcNetEQ_CodecDef def;
  const bool have = last_kind_ > 0 && WebRtcNetEQ_DbGetPtrs(&db_, static_cast<WebRtcNetEQDecoder>(last_kind_), &def) == 0;
  int n = 0;
  if (have && def.funcDecodePLC != nullptr) n = def.funcDecodePLC(def.codec_state, scratch_.data(), 1);
  if (n > 0 && n <= kNetEqMaxDecodedSamples) {
    Append(scratch_.data(), n, fs_);
  } else {
    // No concealment of its own: 10 ms of silence at a time.
    n = fs_ / 100;
    sync_.insert(sync_.end(), n, 0);
  }
  next_timestamp_ += UnitsForSamples(n);
  concealed_in_row_ += n;
  stats_.concealed_samples += n;
  last_type_ = kOutputPLC;
}

// An open event is stretched by 70 ms, 560 samples at a play rate of 8 kHz, so the tone does not
// break off while the next report is on its way.
uint32_t NetEq::EventEnd(const DtmfEvent& e) const {
  uint32_t end = e.start + e.duration;
  if (!e.end) end += static_cast<uint32_t>(UnitsForSamples(PlayRate(dtmf_fs_) * kDtmfExtrapolationMs / 1000));
  return end;
}

// True means that it played or moved the playout point and the caller goes round again; false
// leaves the time to the other sources.
bool NetEq::PlayDtmf(int need) {
  // Events that are over go; the first one left may cover the playout point.
  while (!dtmf_.empty() && Diff(EventEnd(dtmf_.front()), next_timestamp_) <= 0) dtmf_.erase(dtmf_.begin());
  if (dtmf_.empty() || Diff(next_timestamp_, dtmf_.front().start) < 0) return false;
  const DtmfEvent& e = dtmf_.front();
  const int rate = PlayRate(dtmf_fs_);
  // Started only for a new event, so reports that lengthen the current one do not restart the
  // tone.
  if (!tone_.initialized() || tone_start_ != e.start || tone_event_ != e.event) {
    if (!tone_.Init(rate, e.event, e.volume)) return false;
    tone_start_ = e.start;
    tone_event_ = e.event;
  }
  const int64_t to_end = SamplesForUnits(Diff(EventEnd(e), next_timestamp_));
  const int left = static_cast<int>(std::min<int64_t>(to_end, need));
  // At two thirds one unit left is one sample, which converts back to 0 units; without the jump to
  // the event's end the playout point would stay put.
  const int units = UnitsForSamples(left);
  if (left <= 0 || (units <= 0 && left == to_end)) {
    // Less than one timestamp unit of the event is left.
    next_timestamp_ = EventEnd(e);
    return true;
  }
  // Less than one unit asked for (one sample at 48 kHz) still plays the tone.
  tone_.Generate(scratch_.data(), left);
  Append(scratch_.data(), left, rate);
  next_timestamp_ += units;
  concealed_in_row_ = 0;
  last_type_ = kOutputNormal;
  return true;
}

// Plays up to the next buffered frame but not into it, so that frame is decoded when it is due.
void NetEq::PlayComfortNoise(int need) {
  int n = need;
  bool up_to_next = false;
  if (!buffer_.empty()) {
    // A late frame at the front (one kept behind a late SID frame) is
    // dropped by the next round, not played up to.
    const int64_t until_next = SamplesForUnits(Diff(buffer_.front().timestamp, next_timestamp_));
    if (until_next >= 0 && until_next <= n) {
      n = static_cast<int>(until_next);
      up_to_next = true;
    }
  }
  const int units = UnitsForSamples(n);
  if (up_to_next && (n <= 0 || units <= 0)) {
    // Less than one timestamp unit to the next frame: it is due.
    next_timestamp_ = buffer_.front().timestamp;
    return;
  }
  // Less than one timestamp unit asked for (one sample at 48 kHz) is still
  // played: the block must fill.
  comfort_noise_.Generate(scratch_.data(), n);
  Append(scratch_.data(), n, PlayRate(comfort_noise_fs_));
  next_timestamp_ += units;
  concealed_in_row_ = 0;
  last_type_ = kOutputCNG;
}

// Starts playout if it can, tops up sync_ to one block and hands it out. Samples beyond the block
// stay for the next call, so a 20 ms frame serves two calls. idle_rate sets the block size until a
// rate is known.
int NetEq::GetAudio(int idle_rate, int16_t* out, int capacity, int* samples, int* rate, NetEqOutputType* type) {
  if (!playing_ && (!buffer_.empty() || !dtmf_.empty())) {
    // Playout starts at the earliest payload or event, once the buffered
    // payloads span the fixed delay (events alone start at once).
    uint32_t first = 0;
    int fs = 0;
    bool ready = true;
    if (!buffer_.empty()) {
      first = buffer_.front().timestamp;
      fs = WebRtcNetEQ_DbGetSampleRate(&db_, buffer_.front().payload_type);
      // The last frame's own length is not counted: frames at 0 and 320 at 16 kHz span 20 ms.
      const int64_t span = SamplesForUnits(Diff(buffer_.back().timestamp, first));
      ready = fs > 0 && span * 1000 / fs >= fixed_delay_ms_;
    }
    if (!dtmf_.empty() && (buffer_.empty() || Diff(dtmf_.front().start, first) < 0)) {
      first = dtmf_.front().start;
      if (fs <= 0) fs = PlayRate(dtmf_fs_);
      ready = ready || buffer_.empty();
    }
    if (fs > 0 && ready) {
      playing_ = true;
      next_timestamp_ = first;
      concealed_in_row_ = 0;
      if (fs != fs_) {
        sync_.clear();
        fs_ = fs;
      }
    }
  }
  const int fs = fs_ > 0 ? fs_ : idle_rate;
  const int need = fs / 100;
  if (need <= 0 || need > capacity) return -1;
  bool played = false;
  // Each round adds samples, uses up a frame, moves the playout point or ends playout. The order
  // sets the priority: tone, late frame, due frame, comfort noise, stopping, rebuilding,
  // concealment.
  while (playing_ && static_cast<int>(sync_.size()) < need) {
    played = true;
    const int missing = need - static_cast<int>(sync_.size());
    if (PlayDtmf(missing)) continue;
    // At one unit per sample, with 320 samples last decoded and the point at 1160, a frame at 1000
    // is 160 late and still gives its second half; one at 800 is 360 late and is dropped.
    while (!buffer_.empty() && Diff(buffer_.front().timestamp, next_timestamp_) < 0) {
      Frame late = std::move(buffer_.front());
      buffer_.pop_front();
      stored_bytes_ -= static_cast<int>(late.payload.size());
      // How late, counted forward from the frame: a frame exactly half the
      // timestamp range away (a difference of -2^31 both ways) is far late.
      const uint32_t late_units = next_timestamp_ - late.timestamp;
      // A frame that overlaps what was concealed plays its remainder.
      if (last_decoded_samples_ > 0 && late_units < static_cast<uint32_t>(UnitsForSamples(last_decoded_samples_)) &&
          Decode(late, static_cast<int>(late_units))) {
        break;
      }
      ++stats_.late_frames_dropped;
    }
    if (!buffer_.empty() && buffer_.front().timestamp == next_timestamp_) {
      Frame frame = std::move(buffer_.front());
      buffer_.pop_front();
      stored_bytes_ -= static_cast<int>(frame.payload.size());
      // The frame is already out of the buffer, so a failed decode is concealed to move on.
      if (!Decode(frame, 0)) Conceal();
      continue;
    }
    // A gap after a SID frame is an intended pause: it takes noise and does not count towards the
    // concealment limit.
    if (comfort_noise_on_) {
      PlayComfortNoise(missing);
      continue;
    }
    // At 16 kHz the limit is 1600 samples. Frames still waiting keep playout going, since
    // concealment then only bridges the gap up to them.
    if (buffer_.empty() && fs_ > 0 && concealed_in_row_ >= fs_ * kMaxConcealMs / 1000) {
      playing_ = false;
      break;
    }
    if (!buffer_.empty() && DecodeFec(buffer_.front())) continue;
    Conceal();
  }
  const int n = std::min(need, static_cast<int>(sync_.size()));
  std::copy(sync_.begin(), sync_.begin() + n, out);
  // Zeros are needed only when playout is off or stopped before the block was full.
  std::fill(out + n, out + need, 0);
  sync_.erase(sync_.begin(), sync_.begin() + n);
  *samples = need;
  *rate = fs;
  *type = played || n > 0 ? last_type_ : kOutputSilence;
  return 0;
}

}  // namespace webrtc
