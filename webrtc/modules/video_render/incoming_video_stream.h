// One render stream of the off-screen renderer: it keeps the newest frame
// (current) and the one before it (last rendered; a frame counts as
// rendered once the next one arrives) and writes a snapshot of them.
//
// Threads: RenderFrame on the thread that delivers frames
// ("ViECaptureThread" for a local preview); Start, Stop and the snapshot on
// API threads. One lock guards the frames and the running flag; the snapshot
// copies under it and writes files without it.
#ifndef WEBRTC_MODULES_VIDEO_RENDER_INCOMING_VIDEO_STREAM_H_
#define WEBRTC_MODULES_VIDEO_RENDER_INCOMING_VIDEO_STREAM_H_

#include <memory>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

// Kinds of snapshot file.
enum RenderSnapshotType { kSnapshotRawI420 = 0, kSnapshotPng = 1, kSnapshotJpeg = 2 };

class IncomingVideoStream {
 public:
  IncomingVideoStream(int32_t module_id, uint32_t stream_id);
  ~IncomingVideoStream();

  uint32_t StreamId() const { return stream_id_; }
  // Frames are kept only while running. 0.
  int32_t Start();
  int32_t Stop();
  bool IsRunning() const;

  // Copies `frame`; -1 for a layout other than I420 or a failed copy. 0
  // also when not running (the frame is not kept).
  int32_t RenderFrame(uint32_t stream_id, const IRawVideoFrame& frame);

  // Writes the current frame (else the last rendered one) to `path` as raw
  // I420 planes (type 0), PNG (1, 8-bit BGR, top row first) or JPEG (2), and
  // measures its brightness (VideoProcessingModule::BrightnessWarning: 0
  // normal, 1 dark, 2 bright, by VPMBrightnessDetection). -1 when not
  // running, without a frame, for another type, a null path, a file that
  // cannot be written or a measure that fails.
  int getRenderSnapshot(int type, const char* path, int& brightness);

 private:
  [[maybe_unused]] const int32_t module_id_;  // the engine's id, kept for its traces
  const uint32_t stream_id_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  bool running_ = false;
  I420VideoFrame current_frame_;
  I420VideoFrame last_rendered_frame_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_RENDER_INCOMING_VIDEO_STREAM_H_
