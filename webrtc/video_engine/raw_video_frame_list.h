// Ring of eight frame pointers (not owned) between the pushing thread and
// "ViECaptureThread". At most seven entries are pending: an append to a ring
// with seven pending fails and leaves the ring as it was. Not thread-safe: the
// engine capturer guards it with its list lock.
#ifndef WEBRTC_VIDEO_ENGINE_RAW_VIDEO_FRAME_LIST_H_
#define WEBRTC_VIDEO_ENGINE_RAW_VIDEO_FRAME_LIST_H_

#include "webrtc/common_video/raw_video_frame.h"

namespace webrtc {

class RawVideoFrameList {
 public:
  static constexpr int kCapacity = 8;

  int Pending() const { return (write_ + kCapacity - read_) & kMask; }
  // False when seven entries are pending already.
  bool Append(IRawVideoFrame* frame) {
    if (Pending() == kMask) return false;
    frames_[write_] = frame;
    write_ = (write_ + 1) & kMask;
    return true;
  }
  // The oldest entry, or null when none is pending.
  IRawVideoFrame* Pop() {
    if (Pending() == 0) return nullptr;
    IRawVideoFrame* frame = frames_[read_];
    read_ = (read_ + 1) & kMask;
    return frame;
  }
  void Reset() { read_ = write_ = 0; }

 private:
  static constexpr int kMask = kCapacity - 1;
  IRawVideoFrame* frames_[kCapacity] = {};
  int read_ = 0;
  int write_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_RAW_VIDEO_FRAME_LIST_H_
