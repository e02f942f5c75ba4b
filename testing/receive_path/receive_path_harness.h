// Test-only: the engine sending to itself on loopback. A sending engine
// channel (as the capture proxy builds it: H.264 in RED 96 with ULPFEC 97,
// frame property id 4, NACK history, PLI key-frame requests) gets pictures
// pushed at a fixed interval and sends through an impairment relay (loss in
// bursts) to a receiving ViEChannel, whose NACK and PLI go back through the
// relay and whose retired-NACK notices come from the sender unimpaired. Each
// picture carries the capture time of its place in the push schedule, so
// the stream's timestamps do not depend on how late a busy machine pushes.
//
// Threads: Run blocks for the pictures' time plus the drain time; it uses
// its own socket readers, relays, process thread and engine. `decoded` is
// called on the receiver's decode thread.
#ifndef TESTING_RECEIVE_PATH_RECEIVE_PATH_HARNESS_H_
#define TESTING_RECEIVE_PATH_RECEIVE_PATH_HARNESS_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/rtp_rtcp/rtp_stream_receiver.h"
#include "webrtc/modules/video_coding/main/video_coding_defines.h"
#include "webrtc/video_engine/include/vie_codec.h"

namespace testing_receive_path {

struct Options {
  double loss_percent = 0;  // of media datagrams
  int burst_length = 2;     // datagrams lost per loss event
  uint16_t start_sequence_number = 1000;
  int width = 1920;
  int height = 1080;
  int pictures = 150;
  // The sender lowers its frame rate while the machine is busy: pictures go
  // on being pushed (up to four times `pictures`) until this many access
  // units have left it.
  int min_sent_units = 0;
  int push_interval_ms = 40;
  // When set, the first two pictures are pushed this far apart instead (a
  // sender slow to start, as on a busy machine).
  int slow_start_ms = 0;
  int drain_ms = 1500;  // after the last picture, for the last requests
  // When positive, a picture waits (up to 2 s) while the pictures decoded
  // are more than this far behind the newest sent, in the stream's time: a
  // receiver starved of processor time paces the sender instead of falling
  // so far behind that its buffer outgrows its limits or the sender has
  // retired what it still asks for.
  int max_decode_lag_ms = 0;
  uint32_t relay_seed = 7;
  // Registered on the receiving channel for the run when set (its calls
  // come on the decode and process threads).
  webrtc::ViEDecoderObserver* decoder_observer = nullptr;
};

struct Result {
  std::set<uint32_t> sent_units;     // RTP timestamps of the access units sent
  std::set<uint32_t> decoded_units;  // ... and of those decoded
  std::vector<int64_t> decode_times_ms;  // steady clock, one per decoded picture
  uint64_t relay_lost = 0;
  uint64_t relay_total = 0;
  webrtc::RtpStreamReceiverStats stats;
  uint64_t feedback_packets = 0;
  bool crossed_wrap = false;  // sequence numbers went from >= 65,400 to < 1,000
  // The RTP datagrams that reached the receiver: 2-byte length, datagram, ...
  std::vector<uint8_t> datagrams;
};

using PictureSource = std::function<void(int index, webrtc::I420VideoFrame* frame)>;

// False (with `error` set) when a step of the set-up fails.
bool Run(const Options& options, const PictureSource& source, webrtc::VCMReceiveCallback* decoded,
         Result* result, std::string* error);

// Frames decoded more than `threshold_ms` after the previous one, per minute
// of the span between the first and the last.
double FreezesPerMinute(const std::vector<int64_t>& decode_times_ms, int64_t threshold_ms);

}  // namespace testing_receive_path

#endif  // TESTING_RECEIVE_PATH_RECEIVE_PATH_HARNESS_H_
