#include "webrtc/video_engine/encoder/vie_file_recorder.h"

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// Writes `rows` rows of `width` bytes from a plane with `stride`.
bool WritePlane(FILE* file, const uint8_t* plane, int stride, int width, int rows) {
  if (plane == nullptr) return false;
  for (int row = 0; row < rows; ++row) {
    if (std::fwrite(plane + static_cast<size_t>(row) * stride, 1, static_cast<size_t>(width), file) !=
        static_cast<size_t>(width)) {
      return false;
    }
  }
  return true;
}

}  // namespace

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
  if (frame.raw_video_type() != kVideoI420 && frame.raw_video_type() != kVideoIYUV) return;
  CriticalSectionScoped cs(lock_.get());
  if (file_ == nullptr) return;
  const int width = frame.width();
  const int height = frame.height();
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  if (WritePlane(file_, frame.buffer(kYPlane), frame.stride(kYPlane), width, height) &&
      WritePlane(file_, frame.buffer(kUPlane), frame.stride(kUPlane), chroma_width, chroma_height) &&
      WritePlane(file_, frame.buffer(kVPlane), frame.stride(kVPlane), chroma_width, chroma_height)) {
    ++frames_;
    return;
  }
  WEBRTC_TRACE(kTraceError, kTraceVideo, instance_id_, "%s: write failed, recording stopped", "RecordVideoFrame");
  recording_.store(false, std::memory_order_release);
  (void)std::fclose(file_);  // already failed; the file is given up either way
  file_ = nullptr;
}

}  // namespace webrtc
