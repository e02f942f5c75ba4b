#include "webrtc/modules/video_render/snapshot_brightness.h"

namespace webrtc {
namespace {

constexpr uint32_t kDarkLuma = 40;     // samples below this count as dark
constexpr uint32_t kBrightLuma = 216;  // samples at or above this count as bright
constexpr uint32_t kDarkMean = 50;
constexpr uint32_t kBrightMean = 200;

}  // namespace

int ClassifySnapshotBrightness(const VideoProcessingModule::FrameStats& stats) {
  if (stats.num_pixels == 0) return -1;
  uint64_t dark = 0;
  uint64_t bright = 0;
  for (uint32_t i = 0; i < kDarkLuma; ++i) dark += stats.hist[i];
  for (uint32_t i = kBrightLuma; i < 256; ++i) bright += stats.hist[i];
  // Dark or bright: half of the samples in the extreme band and the mean on
  // that side too, so that a picture split between black and white is normal.
  if (2 * dark > stats.num_pixels && stats.mean < kDarkMean) return kSnapshotDark;
  if (2 * bright > stats.num_pixels && stats.mean > kBrightMean) return kSnapshotBright;
  return kSnapshotNormal;
}

}  // namespace webrtc
