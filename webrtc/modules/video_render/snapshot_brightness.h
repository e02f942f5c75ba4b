// Brightness of one picture from its luma statistics, as the render snapshot
// reports it: 0 normal, 1 dark, 2 bright. Thresholds in README.md. Pure
// function; any thread.
#ifndef WEBRTC_MODULES_VIDEO_RENDER_SNAPSHOT_BRIGHTNESS_H_
#define WEBRTC_MODULES_VIDEO_RENDER_SNAPSHOT_BRIGHTNESS_H_

#include "webrtc/modules/video_processing/video_processing.h"

namespace webrtc {

enum SnapshotBrightness { kSnapshotNormal = 0, kSnapshotDark = 1, kSnapshotBright = 2 };

// -1 for statistics without samples.
int ClassifySnapshotBrightness(const VideoProcessingModule::FrameStats& stats);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_RENDER_SNAPSHOT_BRIGHTNESS_H_
