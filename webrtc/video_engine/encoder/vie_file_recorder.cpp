/*
 * Writes I420 frames to a file between a start and a stop. A non-null file_ marks an open
 * recording under the lock, and recording_ mirrors it so that the frame path can skip the lock
 * when idle. Start, stop and a failed write change both while holding the lock.
 */
#include "webrtc/video_engine/encoder/vie_file_recorder.h"

#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

ViEFileRecorder::ViEFileRecorder(int instance_id)
    : instance_id_(instance_id), lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

ViEFileRecorder::~ViEFileRecorder() { (void)StopRecording(); }  // -1 only when it was not recording

int ViEFileRecorder::StartRecording(const char* file_name_utf8) {
  CriticalSectionScoped cs(lock_.get());
  if (file_ != nullptr || file_name_utf8 == nullptr) return -1;
  file_ = std::fopen(file_name_utf8, "wb");
  if (file_ == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, instance_id_, "%s: could not open %s", "StartRecording", file_name_utf8);
    return -1;
  }
  frames_ = 0;
  recording_.store(true, std::memory_order_release);
  return 0;
}

int ViEFileRecorder::StopRecording() {
  CriticalSectionScoped cs(lock_.get());
  if (file_ == nullptr) return -1;
  recording_.store(false, std::memory_order_release);
  const int closed = std::fclose(file_);
  file_ = nullptr;
  return closed == 0 ? 0 : -1;
}

void ViEFileRecorder::RecordVideoFrame(const IRawVideoFrame& frame) {
  if (!RecordingStarted()) return;
  if (frame.raw_video_type() != kVideoI420) return;
  CriticalSectionScoped cs(lock_.get());
  // StopRecording may have closed the file after the unlocked check above, so the pointer is
  // tested again under the lock.
  if (file_ == nullptr) return;
  if (PrintI420VideoFrame(frame, file_) == 0) {
    ++frames_;
    return;
  }
  WEBRTC_TRACE(kTraceError, kTraceVideo, instance_id_, "%s: write failed, recording stopped", "RecordVideoFrame");
  recording_.store(false, std::memory_order_release);
  (void)std::fclose(file_);  // already failed; the file is given up either way
  // Null here lets StartRecording open a new file; until then StopRecording returns -1.
  file_ = nullptr;
}

}  // namespace webrtc
