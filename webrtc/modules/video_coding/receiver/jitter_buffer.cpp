/*
 * Turns packets in arrival order into complete frames in timestamp order, and works out which lost
 * packets are worth asking for again. InsertPacket widens the wrapping numbers to 64 bits, files
 * the packet and wakes the decode side, which waits in WaitForCompleteFrame and comes back from it
 * holding the lock. GetNackList derives the gaps from the frames held and may itself drop frames.
 * The two meet in last_decoded_seq_ and last_decoded_ts_, the line behind which packets are
 * refused and gaps forgotten; DropFront moves it for frames handed out and frames discarded alike.
 * Helpers that take no lock themselves rely on the caller holding lock_.
 */
#include "webrtc/modules/video_coding/receiver/jitter_buffer.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>

#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

namespace {
// RTP video timestamps run at 90 kHz, hence 90 ticks to the millisecond.
constexpr int64_t kTicksPerSecond = 90000;
constexpr int kTicksPerMs = 90;
}  // namespace

// Needs both ends known, then no gap between them. The cheap size test comes first because this
// runs for every inserted packet and again in the frame scans.
bool VCMJitterBuffer::Frame::Complete() const {
  if (!have_first || !have_last || last_seq < first_seq) return false;
  const int64_t count = last_seq - first_seq + 1;
  if (static_cast<int64_t>(packets.size()) < count) return false;
  // All packets inside first..last (the usual case): numbers are unique, so
  // enough of them means none is missing.
  if (Low() >= first_seq && High() <= last_seq) return static_cast<int64_t>(packets.size()) == count;
  // Packets outside first..last can make up the count while one inside is missing. With first 10,
  // last 12 and packets 9, 10, 12 the size is 3 as required, but the walk expects 11 after 10,
  // meets 12 and fails.
  auto it = packets.find(first_seq);
  for (int64_t s = first_seq; s <= last_seq; ++s, ++it) {
    if (it == packets.end() || it->first != s) return false;
  }
  return true;
}

VCMJitterBuffer::VCMJitterBuffer(Clock* clock)
    : clock_(clock),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      frame_event_(EventWrapper::Create()) {}

VCMJitterBuffer::~VCMJitterBuffer() = default;

// The first number seen becomes the base as it stands; later ones are placed by their signed
// distance from the newest. Map order and plain comparisons elsewhere depend on the widened value,
// since 16-bit numbers stop sorting correctly at a wrap.
int64_t VCMJitterBuffer::UnwrapSeq(uint16_t seq) {
  if (!have_seq_) {
    have_seq_ = true;
    last_seq_ = seq;
    return seq;
  }
  const int64_t u = last_seq_ + SequenceNumberDistance(seq, static_cast<uint16_t>(last_seq_));
  // The reference only moves forward, so a reordered old packet does not pull it back and the next
  // distance is still measured from the newest number.
  last_seq_ = std::max(last_seq_, u);
  return u;
}

int64_t VCMJitterBuffer::UnwrapTimestamp(uint32_t ts) {
  if (!have_ts_) {
    have_ts_ = true;
    last_ts_ = ts;
    return ts;
  }
  // The unsigned difference read as signed gives the shorter way round. With 4294967000 as the
  // newest, a timestamp of 704 differs by 1000 and becomes 4294968000; one slightly older gives a
  // negative step and lands before it.
  const int64_t u = last_ts_ + static_cast<int32_t>(ts - static_cast<uint32_t>(last_ts_));
  last_ts_ = std::max(last_ts_, u);
  return u;
}

// The result may be end() or a frame with a later timestamp, so the caller must compare before
// taking it as a match. Either way it is the place where a new frame keeps the list sorted.
std::list<VCMJitterBuffer::Frame>::iterator VCMJitterBuffer::FrameAtOrAfter(int64_t ts) {
  // From the newest end: a packet usually belongs to the newest frame or a new one.
  auto it = frames_.end();
  while (it != frames_.begin() && std::prev(it)->timestamp >= ts) --it;
  return it;
}

int VCMJitterBuffer::InsertPacket(VCMPacket packet) {
  bool complete = false;
  {
    CriticalSectionScoped cs(lock_.get());
    // Refused before the unwrap, so a passive buffer's numbering stays untouched until CopyStateTo
    // fills it.
    if (passive_) return -1;  // nothing to recover now
    const int64_t seq = UnwrapSeq(packet.seqNum);
    const int64_t ts = UnwrapTimestamp(packet.timestamp);
    // The timestamp test catches what the number test can't: a packet numbered above the last
    // decoded one that still belongs to a decoded or dropped frame. Without it that packet would
    // open a second frame for an old timestamp.
    const bool late = (have_decoded_ && (seq <= last_decoded_seq_ || ts <= last_decoded_ts_)) ||
                      (have_drop_floor_ && seq <= drop_floor_);  // of a frame given up
    if (late) {
      ++discarded_packets_;
      return -1;
    }
    auto it = FrameAtOrAfter(ts);
    if (it == frames_.end() || it->timestamp != ts) {
      if (frames_.size() >= kMaxFrames) {
        WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, -1, "jitter buffer full (%d frames), recycling",
                     static_cast<int>(frames_.size()));
        if (!RecycleFramesUntilKeyFrame()) {
          for (const Frame& dropped : frames_) {
            discarded_packets_ += static_cast<uint32_t>(dropped.packets.size());
            if (dropped.Complete()) ++complete_dropped_;
          }
          frames_.clear();
        }
        ReportDropped("the buffer was full");
        // The drops may have erased the frame `it` pointed to, so the insertion place is looked up
        // again.
        it = FrameAtOrAfter(ts);
      }
      Frame f;
      f.timestamp = ts;
      // The new frame is empty for the moment, but its packet passes both checks below and goes in
      // under the same lock. Frames in the list therefore hold at least one packet, which Low()
      // and High() need.
      it = frames_.insert(it, std::move(f));
      ++frames_since_stats_;
      const int64_t now = clock_->TimeInMilliseconds();
      if (rate_window_start_ms_ < 0) rate_window_start_ms_ = now;
      ++frames_in_window_;
      // The window closes only when a new frame arrives, at least a second after it opened, and
      // the rate is cut to a whole number: 15 frames over 1005 ms give 14. While no frames come,
      // the last rate stands.
      if (now - rate_window_start_ms_ >= 1000) {
        incoming_frame_rate_ =
            static_cast<int>(frames_in_window_ * 1000 / (now - rate_window_start_ms_));
        frames_in_window_ = 0;
        rate_window_start_ms_ = now;
      }
    }
    Frame& f = *it;
    if (f.packets.count(seq) != 0 || f.packets.size() >= kMaxPacketsPerFrame) {
      ++discarded_packets_;
      return -1;
    }
    // Size, flags and dimensions are read before the packet is moved into the map below.
    bits_since_stats_ += 8u * packet.data.size();
    if (packet.isFirstPacket) {
      f.have_first = true;
      f.first_seq = seq;
      // The type comes from the first packet alone. Until that one arrives the frame counts as a
      // delta frame, which is why key-frame tests in this class check have_first as well.
      f.type = packet.frameType;
    }
    if (packet.markerBit) {
      f.have_last = true;
      f.last_seq = seq;
    }
    if (packet.width != 0 && packet.height != 0) {
      f.width = packet.width;
      f.height = packet.height;
    }
    f.packets.emplace(seq, std::move(packet));
    // It has arrived, perhaps as a retransmission, so it must not be asked for again.
    nack_map_.erase(seq);
    complete = f.Complete();
    // A packet outside first..last can still join a frame that is already complete; the flag keeps
    // that frame from being counted twice.
    if (complete && !f.counted) {
      f.counted = true;
      ++(f.type == kVideoFrameKey ? key_frames_ : delta_frames_);
    }
  }
  // Signalled after the lock is released, so the woken thread can take it at once. The completed
  // frame need not be the oldest: the waiter looks again, and with a dual buffer a later complete
  // frame is enough to go on.
  if (complete) frame_event_->Set();
  return 0;
}

// The list must not be empty. Other state is updated from the front frame before it is popped,
// because `f` refers into the list.
void VCMJitterBuffer::DropFront(bool discard) {
  const Frame& f = frames_.front();
  if (discard) {
    discarded_packets_ += static_cast<uint32_t>(f.packets.size());
    if (f.have_first && f.type == kVideoFrameKey) key_dropped_ = true;
    if (f.Complete()) ++complete_dropped_;
  }
  // Everything up to the dropped frame is given up.
  if (!have_decoded_ || f.High() > last_decoded_seq_) last_decoded_seq_ = f.High();
  if (!have_decoded_ || f.timestamp > last_decoded_ts_) last_decoded_ts_ = f.timestamp;
  // Set for discarded frames too, so this flag means that the line in last_decoded_* is valid, not
  // that a picture was decoded. decode_started_ tells the latter.
  have_decoded_ = true;
  ForgetNacksUpTo(last_decoded_seq_);
  frames_.pop_front();
}

// upper_bound makes the range include `seq` itself.
void VCMJitterBuffer::ForgetNacksUpTo(int64_t seq) {
  nack_map_.erase(nack_map_.begin(), nack_map_.upper_bound(seq));
}

bool VCMJitterBuffer::RecycleFramesUntilKeyFrame() {
  // The leading frame goes even when it is a key frame: it is the one that
  // could not be completed.
  if (!frames_.empty()) DropFront();
  while (!frames_.empty() && !(frames_.front().have_first && frames_.front().type == kVideoFrameKey)) {
    DropFront();
  }
  // Set even when nothing is left: delta frames that complete later are then dropped in
  // WaitForCompleteFrame until a key frame has been handed out.
  waiting_for_key_ = true;
  return !frames_.empty();
}

// Enter and Leave are called by hand because success returns with the lock held, so that the
// caller can read the front frame before another thread changes it. The caller must Leave after
// true, and must not after false.
bool VCMJitterBuffer::WaitForCompleteFrame(int64_t deadline_ms, uint32_t max_wait_ms, VCMJitterBuffer* dual) {
  for (;;) {
    lock_->Enter();
    if (!running_) {
      lock_->Leave();
      return false;
    }
    // Waiting for a key frame: complete delta frames in front are useless.
    while (waiting_for_key_ && !frames_.empty() && frames_.front().Complete() &&
           frames_.front().type != kVideoFrameKey) {
      DropFront();
    }
    ReportDropped("a key frame must come first");
    if (dual != nullptr) SkipIncompleteFrames(dual);
    if (!frames_.empty() && frames_.front().Complete()) return true;  // the lock stays held
    lock_->Leave();
    // Measured against the fixed deadline, so wake-ups for other frames don't lengthen the wait:
    // woken 30 ms into a 50 ms wait, it sleeps 20 more. The frame is looked at before the time, so
    // one that completes just as the wait ends is still returned.
    const int64_t left = deadline_ms - clock_->TimeInMilliseconds();
    if (left <= 0) return false;
    frame_event_->Wait(static_cast<unsigned long>(left));
    if (max_wait_ms == 0) return false;
  }
}

void VCMJitterBuffer::SkipIncompleteFrames(VCMJitterBuffer* dual) {
  // Only a decoding chain can go on past a loss; before the first key frame
  // there is none.
  if (!decode_started_ || waiting_for_key_ || frames_.empty() || frames_.front().Complete()) return;
  auto next = std::next(frames_.begin());
  while (next != frames_.end() && !next->Complete()) ++next;
  // Nothing behind is complete, so dropping would gain nothing; the caller goes on waiting.
  if (next == frames_.end()) return;
  // Copied before the drops, since the incomplete frames are what `dual` has to recover. If `dual`
  // is already active the copy is skipped, but the frames here are still given up.
  CopyStateTo(dual);
  WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, -1,
               "decoding with errors: %d incomplete frames given up before timestamp %u",
               static_cast<int>(std::distance(frames_.begin(), next)), static_cast<uint32_t>(next->timestamp));
  while (frames_.begin() != next) DropFront();
}

// The caller holds this buffer's lock; `dual`'s is taken inside it, and the reverse order
// elsewhere could deadlock. Settings such as the NACK mode and the RTT source are not copied and
// stay `dual`'s own.
void VCMJitterBuffer::CopyStateTo(VCMJitterBuffer* dual) const {
  {
    CriticalSectionScoped cs(dual->lock_.get());
    if (!dual->passive_) return;  // already recovering: it has the packets itself
    dual->frames_ = frames_;
    dual->have_seq_ = have_seq_;
    dual->last_seq_ = last_seq_;
    dual->have_ts_ = have_ts_;
    dual->last_ts_ = last_ts_;
    // Starting empty, the copy finds the gaps again from its frames and marks them as never asked,
    // so its first list does not wait for a round trip.
    dual->nack_map_.clear();
    dual->nack_list_.clear();
    dual->decode_started_ = decode_started_;
    dual->waiting_for_key_ = waiting_for_key_;
    dual->have_handed_ = have_handed_;
    dual->last_handed_seq_ = last_handed_seq_;
    dual->key_dropped_ = false;
    dual->have_decoded_ = have_decoded_;
    dual->last_decoded_seq_ = last_decoded_seq_;
    dual->last_decoded_ts_ = last_decoded_ts_;
    dual->have_retired_ = have_retired_;
    dual->retired_seq_ = retired_seq_;
    dual->have_drop_floor_ = have_drop_floor_;
    dual->drop_floor_ = drop_floor_;
    dual->incoming_frame_rate_ = incoming_frame_rate_;
    // Cleared last and under the lock, so a packet for `dual` is either refused or meets the full
    // state.
    dual->passive_ = false;
  }
  dual->frame_event_->Set();
}

// Hands out the front frame with its payloads joined in sequence order. The lock taken in
// WaitForCompleteFrame is held until the Leave near the end, so there must be no early return in
// between.
bool VCMJitterBuffer::FrameForDecoding(uint32_t max_wait_ms, VCMEncodedFrame* frame, VCMJitterBuffer* dual) {
  const int64_t deadline = clock_->TimeInMilliseconds() + max_wait_ms;
  if (!WaitForCompleteFrame(deadline, max_wait_ms, dual)) return false;
  Frame& f = frames_.front();
  frame->timestamp = static_cast<uint32_t>(f.timestamp);
  frame->frameType = f.type;
  // If the last frame handed out ended at 104 and this one starts at 107, then 105 and 106 never
  // got decoded and the flag is set. The first frame handed out has nothing to compare with and is
  // not flagged.
  frame->missingFrame = have_handed_ && f.first_seq != last_handed_seq_ + 1;
  frame->keyFrameLost = frame->missingFrame && key_dropped_;
  have_handed_ = true;
  last_handed_seq_ = f.last_seq;
  key_dropped_ = false;
  frame->width = f.width;
  frame->height = f.height;
  frame->data.clear();
  for (auto& p : f.packets) {
    // Packets outside first..last don't count towards completeness, so their bytes are left out as
    // well.
    if (p.first < f.first_seq || p.first > f.last_seq) continue;
    frame->data.insert(frame->data.end(), p.second.data.begin(), p.second.data.end());
  }
  decode_started_ = true;
  waiting_for_key_ = false;
  // Ends the life of `f`, so the values needed from it are read above. Passing false keeps its
  // packets out of the discarded count and leaves key_dropped_ alone.
  DropFront(false);
  if (have_retired_ && !IsNewerSequenceNumber(retired_seq_, static_cast<uint16_t>(last_decoded_seq_))) {
    have_retired_ = false;  // behind what is decoded: no longer a stop
  }
  lock_->Leave();
  return true;
}

// Passes no dual buffer, so an incomplete oldest frame is waited for and not skipped. Delta frames
// in front may still be dropped while a key frame is awaited.
bool VCMJitterBuffer::NextCompleteTimestamp(uint32_t max_wait_ms, uint32_t* timestamp) {
  const int64_t deadline = clock_->TimeInMilliseconds() + max_wait_ms;
  if (!WaitForCompleteFrame(deadline, max_wait_ms, nullptr)) return false;
  *timestamp = static_cast<uint32_t>(frames_.front().timestamp);
  lock_->Leave();
  return true;
}

void VCMJitterBuffer::SetPassive(bool passive) {
  CriticalSectionScoped cs(lock_.get());
  if (passive) Clear();  // copies of the main receiver's frames: nothing is lost
  passive_ = passive;
}

bool VCMJitterBuffer::Passive() const {
  CriticalSectionScoped cs(lock_.get());
  return passive_;
}

void VCMJitterBuffer::Stop() {
  {
    CriticalSectionScoped cs(lock_.get());
    // A second Stop finds running_ false and does not report the same frames again; they stay in
    // the list until a flush.
    if (running_) {
      for (const Frame& f : frames_) complete_dropped_ += f.Complete() ? 1 : 0;
      ReportDropped("the receiver stopped");
    }
    running_ = false;
  }
  // Comes after running_ is cleared, so the woken waiter sees the stop and returns false.
  frame_event_->Set();
}

// Callers add to complete_dropped_ and report right after the drops, so that the count belongs to
// one reason. With nothing counted it does nothing and can be called freely.
void VCMJitterBuffer::ReportDropped(const char* why) {
  if (complete_dropped_ == 0) return;
  // A complete picture that is not decoded is a loss of its own: say why.
  WEBRTC_TRACE(kTraceError, kTraceVideoCoding, -1, "%d complete frames not decoded: %s", complete_dropped_, why);
  complete_dropped_ = 0;
}

void VCMJitterBuffer::Start() {
  CriticalSectionScoped cs(lock_.get());
  running_ = true;
}

void VCMJitterBuffer::Flush() {
  CriticalSectionScoped cs(lock_.get());
  if (running_) {  // a stopped buffer told of its frames when it stopped
    for (const Frame& f : frames_) complete_dropped_ += f.Complete() ? 1 : 0;
    ReportDropped("the receiver was flushed");
  }
  Clear();
}

// Settings, the frame and discard totals and the measured frame rate survive. Dropping both unwrap
// bases lets the next packet start a new numbering, so a stream with unrelated numbers is not
// taken for a late one.
void VCMJitterBuffer::Clear() {
  frames_.clear();
  nack_map_.clear();
  have_seq_ = have_ts_ = false;
  have_decoded_ = false;
  decode_started_ = false;
  waiting_for_key_ = wait_for_first_key_;
  have_handed_ = false;
  key_dropped_ = false;
  have_retired_ = false;
  retired_seq_ = 0;
  have_drop_floor_ = false;
}

void VCMJitterBuffer::SetNackMode(bool enabled) {
  CriticalSectionScoped cs(lock_.get());
  nack_mode_ = enabled;
  // Forgets when each number was asked. Once NACK is on again, the gaps that still matter are
  // found anew from the frames held.
  if (!enabled) nack_map_.clear();
}

bool VCMJitterBuffer::NackMode() const {
  CriticalSectionScoped cs(lock_.get());
  return nack_mode_;
}

void VCMJitterBuffer::SetMaxIncompleteTimeMs(int ms) {
  CriticalSectionScoped cs(lock_.get());
  max_incomplete_ms_ = ms > 0 ? ms : kDefaultMaxIncompleteMs;
}

bool VCMJitterBuffer::SetMaxNackListSize(size_t size) {
  // A refused size leaves the old limit in force.
  if (size == 0 || size > kMaxNackListSize) return false;
  CriticalSectionScoped cs(lock_.get());
  max_nack_list_size_ = size;
  return true;
}

void VCMJitterBuffer::SetWaitForFirstKeyFrame(bool wait) {
  CriticalSectionScoped cs(lock_.get());
  wait_for_first_key_ = wait;
  // Once a frame has been decoded the change does not touch the current wait; it takes effect when
  // Clear next copies the setting.
  if (!decode_started_) waiting_for_key_ = wait;
}

void VCMJitterBuffer::IncomingRateStatistics(uint32_t* frame_rate, uint32_t* bit_rate) {
  CriticalSectionScoped cs(lock_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  *frame_rate = 0;
  *bit_rate = 0;
  // The first call, or two within one millisecond, would have no interval to divide by and give
  // zeros.
  if (last_stats_ms_ >= 0 && now > last_stats_ms_) {
    // Half the interval is added to round to nearest: 30 frames in 1010 ms give 30505 / 1010, so
    // 30 and not 29.
    const int64_t elapsed = now - last_stats_ms_;
    *frame_rate = static_cast<uint32_t>((int64_t{frames_since_stats_} * 1000 + elapsed / 2) / elapsed);
    *bit_rate = static_cast<uint32_t>((bits_since_stats_ * 1000 + static_cast<uint64_t>(elapsed) / 2) /
                                      static_cast<uint64_t>(elapsed));
  }
  last_stats_ms_ = now;
  frames_since_stats_ = 0;
  bits_since_stats_ = 0;
}

void VCMJitterBuffer::SetRtpRtcpModule(VCMRttSource* module) {
  CriticalSectionScoped cs(lock_.get());
  // Not owned, and may be null: GetNackList then uses the fallback round trip.
  rtt_source_ = module;
}

void VCMJitterBuffer::SetFallbackRttMs(int64_t rtt_ms) {
  CriticalSectionScoped cs(lock_.get());
  fallback_rtt_ms_ = rtt_ms;
}

void VCMJitterBuffer::OnReceiveNackPacketRetired(uint16_t sequence_number) {
  CriticalSectionScoped cs(lock_.get());
  WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, -1, "OnReceiveNackPacketRetired() #%u",
               static_cast<unsigned>(sequence_number));
  // Only the newest number is kept, compared with wrap in mind: 498 after 500 changes nothing,
  // while 3 after 65530 replaces it. Nothing is dropped here; GetNackList acts on it at its next
  // call.
  if (!have_retired_ || IsNewerSequenceNumber(sequence_number, retired_seq_)) {
    retired_seq_ = sequence_number;
    have_retired_ = true;
  }
}

size_t VCMJitterBuffer::NumberOfFrames() const {
  CriticalSectionScoped cs(lock_.get());
  return frames_.size();
}

void VCMJitterBuffer::ReceivedFrameCount(uint32_t* key_frames, uint32_t* delta_frames) const {
  CriticalSectionScoped cs(lock_.get());
  *key_frames = key_frames_;
  *delta_frames = delta_frames_;
}

uint32_t VCMJitterBuffer::DiscardedPackets() const {
  CriticalSectionScoped cs(lock_.get());
  return discarded_packets_;
}

size_t VCMJitterBuffer::NackMapSizeForTesting() const {
  CriticalSectionScoped cs(lock_.get());
  return nack_map_.size();
}

// Takes no lock, since its callers already hold it.
int VCMJitterBuffer::IncomingFrameRate() const { return incoming_frame_rate_; }

int VCMJitterBuffer::GetJbDepthMs() const {
  CriticalSectionScoped cs(lock_.get());
  return GetJbDepthMsLocked();
}

int VCMJitterBuffer::GetJbDepthMsLocked() const {
  if (frames_.empty()) return 0;
  // One frame spans no time, so its expected duration stands in: 40 ms at 25 frames a second, 66
  // ms while no rate is known.
  if (frames_.size() == 1) {
    const int rate = IncomingFrameRate();
    return rate > 0 ? 1000 / rate : 66;
  }
  const uint32_t first = static_cast<uint32_t>(frames_.front().timestamp);
  const uint32_t last = static_cast<uint32_t>(frames_.back().timestamp);
  // Unsigned 32-bit subtraction stays right across a timestamp wrap: from 4294966396 to 17100 is
  // 18000 ticks, or 200 ms, just enough for a NACK list.
  return static_cast<int>((last - first) / kTicksPerMs);
}

// The result is in 90 kHz ticks, not milliseconds. It is the span from the last decoded timestamp
// to the last incomplete frame ahead of the first complete one, or to the newest frame if none is
// complete. An empty buffer gives 0 and leaves `sequence_number` unwritten.
int VCMJitterBuffer::NonContinuousOrIncompleteDuration(uint16_t& sequence_number) const {
  CriticalSectionScoped cs(lock_.get());
  if (frames_.empty()) return 0;
  bool passed_incomplete = false;
  int64_t reference = 0;
  for (const Frame& f : frames_) {
    if (f.Complete()) {
      const int64_t low = f.have_first ? f.first_seq : f.Low() - 1;
      // The number just before the complete frame: 119 when it starts at 120. The cast brings it
      // back to 16 bits.
      sequence_number = static_cast<uint16_t>(low - 1);
      if (!passed_incomplete) reference = have_decoded_ ? last_decoded_ts_ : f.timestamp;
      break;
    }
    passed_incomplete = true;
    reference = f.timestamp;
  }
  if (!passed_incomplete && !frames_.front().Complete()) {
    // unreachable: the first frame is either complete or passed
  }
  bool any_complete = false;
  for (const Frame& f : frames_) any_complete = any_complete || f.Complete();
  if (!any_complete) {
    const Frame& last = frames_.back();
    reference = last.timestamp;
    // Without the marker packet the newest frame is still open, so the number reported is the one
    // after its highest, 131 after 130; with the marker it is the highest itself.
    sequence_number = static_cast<uint16_t>(last.High() + (last.have_last ? 0 : 1));
  }
  if (have_decoded_ && reference != last_decoded_ts_) {
    // Unwrapped timestamps may lie 2^31 ticks and more apart: the span is
    // held to the int range instead of wrapping into a negative one.
    return static_cast<int>(std::min<int64_t>(reference - last_decoded_ts_, INT_MAX));
  }
  // Reached when nothing was decoded yet, or when the oldest frame is complete and the reference
  // equals the last decoded timestamp. The time is then estimated from the frame count: 3 frames
  // at 30 a second give 9000 ticks. With no rate, 5940 ticks a frame is the 66 ms of
  // GetJbDepthMsLocked.
  const int rate = IncomingFrameRate();
  const int64_t count = static_cast<int64_t>(frames_.size());
  return static_cast<int>(rate > 0 ? count * kTicksPerSecond / rate : count * 5940);
}

// Not a pure query: the gaps found are added to nack_map_, and the next GetNackList works with
// them.
int VCMJitterBuffer::ProbeLeadingLostPackets() {
  CriticalSectionScoped cs(lock_.get());
  return ProbeLocked();
}

int VCMJitterBuffer::ProbeLocked() {
  if (frames_.empty()) return static_cast<int>(nack_map_.size());
  // Before anything was decoded or dropped, the lowest number of the oldest frame is the earliest
  // known, so losses ahead of it are not counted.
  const int64_t from = have_decoded_ ? last_decoded_seq_ + 1 : frames_.front().Low();
  const int64_t to = frames_.back().High();
  // The numbers held in the range, sorted, walked beside it.
  std::vector<int64_t> held;
  for (const Frame& f : frames_) {
    for (auto p = f.packets.lower_bound(from); p != f.packets.end() && p->first <= to; ++p) held.push_back(p->first);
  }
  // Frames are ordered by timestamp, not by number, so the collected numbers need sorting before
  // the side-by-side walk.
  std::sort(held.begin(), held.end());
  auto next_held = held.cbegin();
  // Bounded: one more than a list may hold is enough to call recovery hopeless.
  int added = 0;
  for (int64_t s = from; s <= to && added <= kMaxNackListSize; ++s) {
    while (next_held != held.cend() && *next_held < s) ++next_held;
    if (next_held != held.cend() && *next_held == s) continue;
    // emplace leaves an existing entry alone, which keeps the time it was last asked. With 100
    // decoded and 101, 103 and 106 held, the numbers 102, 104 and 105 go in as never asked.
    if (nack_map_.emplace(s, -1).second) ++added;
  }
  return static_cast<int>(nack_map_.size());
}

// The steps run from the cheapest exit to the actual list, and several of them drop frames, so the
// buffer may be shorter afterwards. `request_key_frame` can be true only with a null result.
const uint16_t* VCMJitterBuffer::GetNackList(uint16_t* nack_list_size, bool* request_key_frame) {
  CriticalSectionScoped cs(lock_.get());
  *request_key_frame = false;
  *nack_list_size = 0;
  if (!nack_mode_ || passive_) return nullptr;
  if (!decode_started_ && !frames_.empty() &&
      !(frames_.front().have_first && frames_.front().type == kVideoFrameKey)) {
    WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, -1,
                 "First frame is not key, jb size:%d, first frame type:%d, Recycling...",
                 static_cast<int>(frames_.size()), static_cast<int>(frames_.front().type));
    // Nothing decoded yet: the leading frame is dropped only when it is not a key frame.
    while (!frames_.empty() && !(frames_.front().have_first && frames_.front().type == kVideoFrameKey)) {
      DropFront();
    }
    ReportDropped("a key frame must come first");
    if (frames_.empty()) {
      *request_key_frame = true;
      return nullptr;
    }
  }
  if (frames_.size() < 3) return nullptr;
  // The map may be over the limit before this call adds to it, for instance after
  // ProbeLeadingLostPackets or when the limit was lowered.
  if (nack_map_.size() > max_nack_list_size_) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, -1, "JB::NackListTooLarge");
    if (!RecycleFramesUntilKeyFrame()) *request_key_frame = true;
    ReportDropped("too many packets are missing");
    return nullptr;
  }
  const int depth = GetJbDepthMsLocked();
  if (depth < kNackDepthMs) return nullptr;
  // Too deep: the buffer catches up to its newest key frame, whether the
  // oldest frame waits for a packet or the decoder has fallen behind (its
  // delay would otherwise only grow).
  if (depth > max_incomplete_ms_) {
    WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, -1,
                 "Too long non-decodable duration: %d ms > %d, jb size:%d, incoming_frame_rate:%d",
                 depth, max_incomplete_ms_, static_cast<int>(frames_.size()), IncomingFrameRate());
    auto key = frames_.end();
    // Searched from the newest end, so that catching up skips as much as possible.
    for (auto it = frames_.end(); it != frames_.begin();) {
      --it;
      if (it->have_first && it->type == kVideoFrameKey) {
        key = it;
        break;
      }
    }
    // With the newest key frame already in front, dropping up to it would remove nothing, so only
    // a new key frame can help.
    if (key == frames_.end() || key == frames_.begin()) {
      WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, -1, "not find key frame, will request one");
      *request_key_frame = true;
      return nullptr;
    }
    // Read before the drops, which replace the front frame and with it the reason to report.
    const bool waiting = !frames_.front().Complete();
    while (frames_.begin() != key) DropFront();
    ReportDropped(waiting ? "they wait behind a frame that did not complete in time"
                          : "the decoder fell more than the incomplete-time limit behind");
    waiting_for_key_ = true;
    WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, -1,
                 "find key frame, after RecycleFramesUntilKeyFrame, current jb depth:%d",
                 static_cast<int>(frames_.size()));
    if (frames_.empty()) return nullptr;
    WEBRTC_TRACE(kTraceInfo, kTraceVideoCoding, -1, "now first frame type:%d iscomplete:%s",
                 static_cast<int>(frames_.front().type), frames_.front().Complete() ? "true" : "false");
  }
  // Runs after the drops above, so gaps in frames just given up are not added again.
  if (ProbeLocked() == 0) return nullptr;
  if (nack_map_.size() > max_nack_list_size_) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, -1,
                 "too large missing_sequence_numbers_:%d, larger than  max_nack_list_size_:%d",
                 static_cast<int>(nack_map_.size()), static_cast<int>(max_nack_list_size_));
    if (!RecycleFramesUntilKeyFrame()) *request_key_frame = true;
    ReportDropped("too many packets are missing");
    return nullptr;
  }
  int64_t rtt_ms = 0;
  if (rtt_source_ != nullptr) {
    uint16_t rtt = 0;
    if (rtt_source_->RTT(rtt_source_->RemoteSSRC(), &rtt, nullptr, nullptr, nullptr) == 0) rtt_ms = rtt;
  }
  // A failed or zero measurement falls back to the configured round trip, then to 70 ms. At zero,
  // a number would be asked again on nearly every call.
  if (rtt_ms == 0) rtt_ms = fallback_rtt_ms_ > 0 ? fallback_rtt_ms_ : kDefaultRttMs;
  const int64_t now = clock_->TimeInMilliseconds();
  nack_list_.clear();
  for (auto& entry : nack_map_) {
    const uint16_t seq = static_cast<uint16_t>(entry.first);
    // At or behind the retired number the sender no longer resends, so asking on would leave the
    // decoder waiting for good.
    if (have_retired_ && !IsNewerSequenceNumber(seq, retired_seq_)) {
      WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, -1,
                   "GetNackList find ever nack_retired_seq_num #%u exceeding current loss seq_num #%u, "
                   "resycling...",
                   static_cast<unsigned>(retired_seq_), static_cast<unsigned>(seq));
      // Give up the lost number: the frames from the one it belongs to up to
      // the next key frame go; complete frames before it stay decodable.
      const int64_t lost = entry.first;
      auto it = frames_.begin();
      while (it != frames_.end() && it->High() < lost) ++it;
      int64_t floor = lost;
      // DropFront is not used, as it would move the decoded line past complete frames that stay.
      // If 205 is lost from frames 200-203, 204-206, 207-209 and a key frame from 210, the first
      // stays, the next two go and the floor becomes 209; InsertPacket then refuses numbers up to
      // 209.
      while (it != frames_.end() && !(it->have_first && it->type == kVideoFrameKey)) {
        floor = std::max(floor, it->High());
        discarded_packets_ += static_cast<uint32_t>(it->packets.size());
        if (it->Complete()) ++complete_dropped_;
        it = frames_.erase(it);
      }
      ReportDropped("they depend on a packet the sender will not resend");
      drop_floor_ = std::max(drop_floor_, floor);
      have_drop_floor_ = true;
      // Erases the map entry this loop stands on, so the loop can't continue and the function must
      // return below.
      ForgetNacksUpTo(floor);
      // Used up: one retired number brings one drop and one key-frame request.
      have_retired_ = false;
      *request_key_frame = true;
      nack_list_.clear();
      return nullptr;
    }
    // With a 70 ms round trip, a number asked at 1000 is left out at 1070 and asked again at 1071.
    if (entry.second < 0 || now - entry.second > rtt_ms) {
      nack_list_.push_back(seq);
      entry.second = now;
    }
  }
  *nack_list_size = static_cast<uint16_t>(nack_list_.size());
  // Numbers are missing, none is due yet: a list of size 0, not "no list".
  static const uint16_t kNoneDue = 0;
  // An empty vector's data() may be null, which the caller would read as no list at all.
  return nack_list_.empty() ? &kNoneDue : nack_list_.data();
}

}  // namespace webrtc
