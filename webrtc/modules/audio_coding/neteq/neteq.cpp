#include "webrtc/modules/audio_coding/neteq/neteq.h"

#include <algorithm>

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Stop concealing after this long with nothing buffered.
constexpr int kMaxConcealMs = 100;

}  // namespace

NetEq::NetEq() : scratch_(kNetEqMaxDecodedSamples) {}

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
    if (last_kind_ == kind) last_kind_ = -1;
  }
  return result;
}

void NetEq::Flush() {
  buffer_.clear();
  stored_bytes_ = 0;
  sync_.clear();
  playing_ = false;
}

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
  if (scaling_ == kTSscalingTwo) scaled = diff * 2;
  if (scaling_ == kTSscalingTwoThird) scaled = diff * 2 / 3;
  const uint32_t result = scaled_anchor_ + static_cast<uint32_t>(scaled);
  if (diff >= 0 || scaling != scaling_) {
    rtp_anchor_ = rtp_timestamp;
    scaled_anchor_ = result;
    scaling_ = scaling;
  }
  return result;
}

int NetEq::UnitsForSamples(int samples) const {
  return scaling_ == kTSscalingTwoThird ? samples * 2 / 3 : samples;
}

int64_t NetEq::SamplesForUnits(int64_t units) const { return scaling_ == kTSscalingTwoThird ? units * 3 / 2 : units; }

int NetEq::InsertPacket(uint8_t payload_type, uint16_t sequence_number, uint32_t rtp_timestamp,
                        const uint8_t* payload, int length) {
  if (payload == nullptr || length <= 0) return -1;
  const int kind = WebRtcNetEQ_DbGetCodec(&db_, payload_type);
  WebRtcNetEQ_CodecDef def;
  if (kind < 0 || WebRtcNetEQ_DbGetPtrs(&db_, static_cast<WebRtcNetEQDecoder>(kind), &def) != 0 ||
      def.funcDecode == nullptr) {
    return -1;
  }
  if (length > max_bytes_ - kNetEqPerSlotOverhead * max_slots_) {
    WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, -1, "payload of %d bytes above the buffer's largest", length);
    return -1;
  }
  TimestampScaling scaling = scaling_;
  if (WebRtcNetEQ_GetTimestampScaling(&db_, payload_type, &scaling) != 0) return -1;
  SplitInfo split;
  const int split_result = WebRtcNetEQ_DbGetSplitInfo(&split, static_cast<WebRtcNetEQDecoder>(kind), length);
  if (split_result == kNetEqIlbcSplitError) return -1;

  // Frame size in bytes and in RTP units; 0 keeps the payload whole.
  int frame_bytes = 0;
  int frame_units = 0;
  if (split.deltaBytes < kNetEqNoSplit) {
    // Sample based: 20 ms frames at the rate the code names.
    const int samples = (-split.deltaBytes - 10) / 2 * 8000 / 50;
    frame_bytes = split.deltaTime > 0 ? samples * split.deltaTime : samples / 2;
    frame_units = samples;
    if (split.deltaTime == 0) frame_units = frame_bytes;  // G.722: one unit per byte
  } else if (split.deltaBytes > 0 && length > split.deltaBytes && length % split.deltaBytes == 0) {
    frame_bytes = split.deltaBytes;
    frame_units = split.deltaTime;
  }
  if (frame_bytes <= 0 || frame_bytes >= length) {
    Store({ScaleTimestamp(rtp_timestamp, scaling), sequence_number, payload_type,
           std::vector<uint8_t>(payload, payload + length)});
  } else {
    int units = 0;
    for (int offset = 0; offset < length; offset += frame_bytes) {
      const int n = std::min(frame_bytes, length - offset);
      Store({ScaleTimestamp(rtp_timestamp + units, scaling), sequence_number, payload_type,
             std::vector<uint8_t>(payload + offset, payload + offset + n)});
      units += frame_units;
    }
  }
  ++stats_.packets_inserted;
  return 0;
}

void NetEq::Store(Frame frame) {
  for (const Frame& f : buffer_) {
    if (f.timestamp == frame.timestamp) return;  // duplicate
  }
  // The buffer's memory holds the payloads and 24 bytes per stored frame.
  const int used = stored_bytes_ + kNetEqPerSlotOverhead * static_cast<int>(buffer_.size());
  if (static_cast<int>(buffer_.size()) >= max_slots_ ||
      used + kNetEqPerSlotOverhead + static_cast<int>(frame.payload.size()) > max_bytes_) {
    WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, -1, "packet buffer full (%d frames): flushed",
                 static_cast<int>(buffer_.size()));
    buffer_.clear();
    stored_bytes_ = 0;
    ++stats_.buffer_flushes;
  }
  auto it = buffer_.end();
  while (it != buffer_.begin() && Diff(std::prev(it)->timestamp, frame.timestamp) > 0) --it;
  stored_bytes_ += static_cast<int>(frame.payload.size());
  buffer_.insert(it, std::move(frame));
}

void NetEq::Append(const int16_t* samples, int n, int fs) {
  if (fs != fs_) {
    sync_.clear();
    fs_ = fs;
  }
  sync_.insert(sync_.end(), samples, samples + n);
}

bool NetEq::Decode(const Frame& frame, int skip_units) {
  const int kind = WebRtcNetEQ_DbGetCodec(&db_, frame.payload_type);
  WebRtcNetEQ_CodecDef def;
  if (kind < 0 || WebRtcNetEQ_DbGetPtrs(&db_, static_cast<WebRtcNetEQDecoder>(kind), &def) != 0) return false;
  int16_t type = 0;
  const int n = def.funcDecode(def.codec_state, frame.payload.data(), static_cast<int16_t>(frame.payload.size()),
                               scratch_.data(), &type);
  if (n <= 0 || n > kNetEqMaxDecodedSamples) {
    WEBRTC_TRACE(kTraceWarning, kTraceAudioCoding, -1, "decoding payload type %d failed (%d)", frame.payload_type, n);
    return false;
  }
  const int64_t skip = SamplesForUnits(skip_units);
  if (skip < n) Append(scratch_.data() + skip, n - static_cast<int>(skip), def.codec_fs);
  next_timestamp_ = frame.timestamp + UnitsForSamples(n);
  last_kind_ = kind;
  last_decoded_samples_ = n;
  concealed_in_row_ = 0;
  last_type_ = type == 2 ? kOutputCNG : kOutputNormal;
  ++stats_.frames_decoded;
  return true;
}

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

int NetEq::GetAudio(int idle_rate, int16_t* out, int capacity, int* samples, int* rate, NetEqOutputType* type) {
  if (!playing_ && !buffer_.empty()) {
    const Frame& first = buffer_.front();
    const int fs = WebRtcNetEQ_DbGetSampleRate(&db_, first.payload_type);
    const int64_t span = SamplesForUnits(Diff(buffer_.back().timestamp, first.timestamp));
    if (fs > 0 && span * 1000 / fs >= fixed_delay_ms_) {
      playing_ = true;
      next_timestamp_ = first.timestamp;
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
  while (playing_ && static_cast<int>(sync_.size()) < need) {
    played = true;
    while (!buffer_.empty() && Diff(buffer_.front().timestamp, next_timestamp_) < 0) {
      Frame late = std::move(buffer_.front());
      buffer_.pop_front();
      stored_bytes_ -= static_cast<int>(late.payload.size());
      const int late_units = Diff(next_timestamp_, late.timestamp);
      // A frame that overlaps what was concealed plays its remainder.
      if (last_decoded_samples_ > 0 && late_units < UnitsForSamples(last_decoded_samples_) &&
          Decode(late, late_units)) {
        break;
      }
      ++stats_.late_frames_dropped;
    }
    if (!buffer_.empty() && buffer_.front().timestamp == next_timestamp_) {
      Frame frame = std::move(buffer_.front());
      buffer_.pop_front();
      stored_bytes_ -= static_cast<int>(frame.payload.size());
      if (!Decode(frame, 0)) Conceal();
      continue;
    }
    if (buffer_.empty() && fs_ > 0 && concealed_in_row_ >= fs_ * kMaxConcealMs / 1000) {
      playing_ = false;
      break;
    }
    if (!buffer_.empty() && DecodeFec(buffer_.front())) continue;
    Conceal();
  }
  const int n = std::min(need, static_cast<int>(sync_.size()));
  std::copy(sync_.begin(), sync_.begin() + n, out);
  std::fill(out + n, out + need, 0);
  sync_.erase(sync_.begin(), sync_.begin() + n);
  *samples = need;
  *rate = fs;
  *type = played || n > 0 ? last_type_ : kOutputSilence;
  return 0;
}

}  // namespace webrtc
