// VCMJitterBuffer: packets of the received stream grouped into frames by
// timestamp, frames handed out for decoding in order once complete, and the
// NACK list built under this client's rules (no list while the buffer is
// less than 200 ms deep; a number is asked again only after a round trip;
// a number the sender has retired ends the asking and brings a key-frame
// request; frames are dropped up to a key frame when recovery is hopeless).
//
// Threads: packets from the network thread, NACK lists from the process
// thread, frames from the decode thread, the retired number from the RTCP
// thread; every operation takes the buffer's lock. The decode thread sleeps
// on the buffer's event until a frame completes or Stop. `clock` and the
// RTT source must outlive it.
#ifndef WEBRTC_MODULES_VIDEO_CODING_RECEIVER_JITTER_BUFFER_H_
#define WEBRTC_MODULES_VIDEO_CODING_RECEIVER_JITTER_BUFFER_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/modules/interface/module_common_types.h"
#include "webrtc/modules/video_coding/main/video_coding_defines.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/event_wrapper.h"

namespace webrtc {

// One received media packet.
struct VCMPacket {
  VCMPacket() = default;
  // The payload's `length` bytes with what the RTP side parsed of it.
  VCMPacket(const uint8_t* payload, size_t length, const WebRtcRTPHeader& rtp)
      : seqNum(rtp.header.sequenceNumber),
        timestamp(rtp.header.timestamp),
        markerBit(rtp.header.markerBit),
        isFirstPacket(rtp.type.isFirstPacket),
        frameType(rtp.frameType),
        width(rtp.type.width),
        height(rtp.type.height),
        data(payload, payload + length) {}

  uint16_t seqNum = 0;
  uint32_t timestamp = 0;
  bool markerBit = false;
  bool isFirstPacket = false;
  FrameType frameType = kVideoFrameDelta;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> data;
};

// One access unit ready for decoding.
struct VCMEncodedFrame {
  uint32_t timestamp = 0;
  FrameType frameType = kVideoFrameDelta;
  // Packets between the previous frame handed out and this one never became
  // a decodable frame (lost, or dropped unfinished).
  bool missingFrame = false;
  // Among them the first packet of a key frame.
  bool keyFrameLost = false;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> data;
};

class VCMJitterBuffer {
 public:
  static constexpr int kNackDepthMs = 200;
  static constexpr int kDefaultMaxIncompleteMs = 1000;
  static constexpr int kDefaultRttMs = 70;
  static constexpr uint16_t kMaxNackListSize = 250;
  // Bounds against a sender that never completes its frames.
  static constexpr size_t kMaxFrames = 300;
  static constexpr size_t kMaxPacketsPerFrame = 2048;

  explicit VCMJitterBuffer(Clock* clock);
  ~VCMJitterBuffer();

  // 0 when taken; -1 for a duplicate, a packet of a frame already decoded
  // or dropped, or one over the bounds. A new frame that meets a full buffer
  // first drops frames up to a key frame (all of them when none is left).
  int InsertPacket(VCMPacket packet);
  // Waits up to `max_wait_ms` for the oldest frame to be complete and
  // decodable; false when none is (or Stop was called). With a `dual`
  // buffer (dual decoding) an incomplete oldest frame is not waited for
  // once a later frame is complete: the frames before that one are given up
  // and this buffer's state is first copied into `dual`, if it is passive,
  // which then receives and asks for the lost packets itself. Lock order:
  // this buffer's lock, then `dual`'s.
  bool FrameForDecoding(uint32_t max_wait_ms, VCMEncodedFrame* frame, VCMJitterBuffer* dual = nullptr);
  // Waits as FrameForDecoding does, without taking the frame: the timestamp
  // of the oldest frame once it is complete.
  bool NextCompleteTimestamp(uint32_t max_wait_ms, uint32_t* timestamp);
  // A passive buffer (a dual receiver between recoveries) takes no packets
  // until a state copy makes it receive; becoming passive empties it.
  void SetPassive(bool passive);
  bool Passive() const;
  // Wakes a waiting FrameForDecoding and makes later waits return at once.
  // Complete frames left undecoded by a stop or a flush, or dropped by the
  // rules below, are traced (error level) with the reason.
  void Stop();
  void Start();
  void Flush();

  void SetNackMode(bool enabled);
  bool NackMode() const;
  void SetMaxIncompleteTimeMs(int ms);
  // The NACK-list size past which frames are dropped up to a key frame
  // (kMaxNackListSize by default); false outside 1..kMaxNackListSize.
  bool SetMaxNackListSize(size_t size);
  // Whether the first frame decoded must be a key frame (the default).
  // Complete delta frames ahead of it are dropped while it must.
  void SetWaitForFirstKeyFrame(bool wait);
  // Frames and bits that entered since the previous call, per second (0 for
  // the first call).
  void IncomingRateStatistics(uint32_t* frame_rate, uint32_t* bit_rate);
  void SetRtpRtcpModule(VCMRttSource* module);
  // The round trip used while the RTP module measures none (0: 70 ms).
  void SetFallbackRttMs(int64_t rtt_ms);
  void OnReceiveNackPacketRetired(uint16_t sequence_number);

  // The numbers to ask for now (valid until the next call), or null when no
  // list is made (NACK off, fewer than three frames, less than 200 ms deep,
  // nothing missing, or recovery given up). Numbers missing of which none is
  // due again yet give a list of size 0. Deeper than the incomplete-time
  // limit, frames are dropped up to the newest key frame (or, with none
  // behind the first frame, a key frame is requested).
  const uint16_t* GetNackList(uint16_t* nack_list_size, bool* request_key_frame);

  int GetJbDepthMs() const;
  int NonContinuousOrIncompleteDuration(uint16_t& sequence_number) const;
  int ProbeLeadingLostPackets();
  size_t NumberOfFrames() const;
  // Frames that completed, by type, and packets refused or dropped unused.
  void ReceivedFrameCount(uint32_t* key_frames, uint32_t* delta_frames) const;
  uint32_t DiscardedPackets() const;
  size_t NackMapSizeForTesting() const;

 private:
  struct Frame {
    int64_t timestamp;  // unwrapped
    std::map<int64_t, VCMPacket> packets;  // by unwrapped sequence number
    bool have_first = false;
    bool counted = false;  // in the completed-frame counts
    bool have_last = false;
    int64_t first_seq = 0;
    int64_t last_seq = 0;
    FrameType type = kVideoFrameDelta;
    uint16_t width = 0, height = 0;
    int64_t Low() const { return packets.begin()->first; }
    int64_t High() const { return packets.rbegin()->first; }
    bool Complete() const;
  };

  // Waits (releasing the lock) until the oldest frame is complete, the
  // deadline passes or Stop; true with the lock held and a complete oldest
  // frame. With `dual`, skips an incomplete oldest frame as FrameForDecoding
  // describes.
  bool WaitForCompleteFrame(int64_t deadline_ms, uint32_t max_wait_ms, VCMJitterBuffer* dual);
  // Under lock_: the frames before the first complete one are given up when
  // there is one behind an incomplete oldest frame; `dual` (if passive)
  // first gets a copy of this buffer's state.
  void SkipIncompleteFrames(VCMJitterBuffer* dual);
  void CopyStateTo(VCMJitterBuffer* dual) const;
  // The first frame (oldest first) whose timestamp is `ts` or later.
  std::list<Frame>::iterator FrameAtOrAfter(int64_t ts);
  int64_t UnwrapSeq(uint16_t seq);
  int64_t UnwrapTimestamp(uint32_t ts);
  int GetJbDepthMsLocked() const;
  int IncomingFrameRate() const;
  int ProbeLocked();
  // Drops frames from the front until a key frame leads; false when none is left.
  bool RecycleFramesUntilKeyFrame();
  // Takes the oldest frame off; its packets count as discarded unless it
  // was handed out for decoding.
  void DropFront(bool discard = true);
  // Traces the complete frames dropped since the last report, with `why`.
  void ReportDropped(const char* why);
  // Forgets every frame and the decoding state (under lock_).
  void Clear();
  void ForgetNacksUpTo(int64_t seq);

  Clock* const clock_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::unique_ptr<EventWrapper> frame_event_;
  bool running_ = true;
  bool passive_ = false;

  std::list<Frame> frames_;  // oldest first
  bool have_seq_ = false;
  int64_t last_seq_ = 0;
  bool have_ts_ = false;
  int64_t last_ts_ = 0;

  bool nack_mode_ = false;
  int max_incomplete_ms_ = kDefaultMaxIncompleteMs;
  size_t max_nack_list_size_ = kMaxNackListSize;
  VCMRttSource* rtt_source_ = nullptr;
  int64_t fallback_rtt_ms_ = 0;
  std::map<int64_t, int64_t> nack_map_;  // missing number -> last asked (ms, -1 never)
  std::vector<uint16_t> nack_list_;

  bool decode_started_ = false;
  bool wait_for_first_key_ = true;
  bool waiting_for_key_ = true;
  // The newest number of the last frame handed out, and whether a frame
  // since then was dropped as a key frame.
  bool have_handed_ = false;
  int64_t last_handed_seq_ = 0;
  bool key_dropped_ = false;
  bool have_decoded_ = false;
  int64_t last_decoded_seq_ = 0;
  int64_t last_decoded_ts_ = 0;
  // The newest number the sender said it will not resend; a separate flag,
  // since 0 is a real sequence number.
  bool have_retired_ = false;
  uint16_t retired_seq_ = 0;
  // Packets up to here belong to frames given up after a retired number.
  bool have_drop_floor_ = false;
  int64_t drop_floor_ = 0;

  // Incoming frame rate: new frames counted over the last second.
  int64_t rate_window_start_ms_ = -1;
  int frames_in_window_ = 0;
  int incoming_frame_rate_ = 0;

  // Rates for IncomingRateStatistics.
  int64_t last_stats_ms_ = -1;
  uint32_t frames_since_stats_ = 0;
  uint64_t bits_since_stats_ = 0;

  int complete_dropped_ = 0;  // not yet reported
  uint32_t key_frames_ = 0;
  uint32_t delta_frames_ = 0;
  uint32_t discarded_packets_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_RECEIVER_JITTER_BUFFER_H_
