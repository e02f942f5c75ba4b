// Records the frames a channel sends, before pre-processing, as raw I420
// planes appended to one file (Y, U, V of each frame in turn). Off until
// StartRecording; while off, RecordVideoFrame costs one atomic load.
//
// Threads: frames on "ViECaptureThread", start and stop on API threads; one
// lock guards the file.
#ifndef WEBRTC_VIDEO_ENGINE_ENCODER_VIE_FILE_RECORDER_H_
#define WEBRTC_VIDEO_ENGINE_ENCODER_VIE_FILE_RECORDER_H_

#include <atomic>
#include <cstdio>
#include <memory>

#include "webrtc/common_video/raw_video_frame.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

class ViEFileRecorder {
 public:
  explicit ViEFileRecorder(int instance_id);
  ~ViEFileRecorder();

  // -1 when already recording or the file cannot be created.
  int StartRecording(const char* file_name_utf8);
  // -1 when not recording.
  int StopRecording();
  bool RecordingStarted() const { return recording_.load(std::memory_order_acquire); }
  // I420 frames only; others are skipped. A failed write (or planes that do
  // not hold the picture) stops the recording.
  void RecordVideoFrame(const IRawVideoFrame& frame);
  int FramesRecorded() const { return frames_.load(); }

 private:
  const int instance_id_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::atomic<bool> recording_{false};
  std::atomic<int> frames_{0};
  FILE* file_ = nullptr;  // under lock_
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENCODER_VIE_FILE_RECORDER_H_
