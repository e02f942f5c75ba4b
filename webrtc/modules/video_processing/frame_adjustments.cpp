/*
 * Judges and adjusts brightness and colour through 256-entry tables and histogram counts.
 * Brightness detection only reads the histogram, and colour enhancement keeps nothing between
 * calls. Deflickering carries a short history of luma deciles from call to call, so its frames
 * have to arrive in display order. Both adjustments build a lookup table and hand it to MapPlane,
 * which overwrites the samples in place and does no checks, so the plane's size must be verified
 * before it is called.
 */
#include "webrtc/modules/video_processing/frame_adjustments.h"

#include <algorithm>
#include <cstdlib>

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

constexpr int kDarkLuma = 40;     // below: a dark sample
constexpr int kBrightLuma = 220;  // above: a bright sample

// Applies `table` to `row_bytes` bytes of every row, from byte `first`
// every `step` bytes.
void MapPlane(IRawVideoFrame* frame, PlaneType plane, int row_bytes, int rows, int first, int step,
              const uint8_t* table) {
  uint8_t* data = frame->buffer(plane);
  const int stride = frame->stride(plane);
  for (int y = 0; y < rows; ++y) {
    // The row offset is computed in 64 bits so that a large plane cannot overflow it.
    uint8_t* line = data + static_cast<int64_t>(y) * stride;
    for (int x = first; x < row_bytes; x += step) line[x] = table[line[x]];
  }
}

}  // namespace

int32_t VPMBrightnessDetection::DetectFrame(const IRawVideoFrame& frame,
                                            const VideoProcessingModule::FrameStats& stats) {
  if (frame.IsZeroSize() || !VideoProcessingModule::ValidFrameStats(stats)) {
    WEBRTC_TRACE(kTraceError, kTraceVideoPreocessing, id_, "BrightnessDetection: zero size frame or invalid stats");
    return VPM_PARAMETER_ERROR;
  }
  uint64_t total = 0, dark = 0, bright = 0;
  for (int v = 0; v < 256; ++v) {
    total += stats.hist[v];
    // Both limits are exclusive: samples of exactly 40 or 220 count as neither dark nor bright.
    if (v < kDarkLuma) dark += stats.hist[v];
    if (v > kBrightLuma) bright += stats.hist[v];
  }
  // Without this exit an empty histogram would meet the next test as 0 >= 0 and be reported as
  // dark.
  if (total == 0) return VideoProcessingModule::kNoWarning;
  // The 3/4 share is tested in whole numbers: of 1000 samples, 750 dark ones give 3000 >= 3000 and
  // warn, while 749 do not.
  if (4 * dark >= 3 * total) return VideoProcessingModule::kDarkWarning;
  if (4 * bright >= 3 * total) return VideoProcessingModule::kBrightWarning;
  return VideoProcessingModule::kNoWarning;
}

int32_t VPMDeflickering::ProcessFrame(IRawVideoFrame* frame, VideoProcessingModule::FrameStats* stats) {
  if (frame == nullptr || stats == nullptr || frame->IsZeroSize() || !VideoProcessingModule::ValidFrameStats(*stats)) {
    WEBRTC_TRACE(kTraceError, kTraceVideoPreocessing, id_, "Deflickering: zero size frame or invalid stats");
    return VPM_PARAMETER_ERROR;
  }
  // Refusals come before the history is touched, so a rejected frame does not influence later
  // ones.
  if (!frame->PlaneHoldsRows(kYPlane, frame->width(), frame->height())) return VPM_GENERAL_ERROR;
  uint64_t total = 0;
  for (uint32_t count : stats->hist) total += count;
  if (total == 0) return VPM_PARAMETER_ERROR;
  Entry entry;
  entry.mean = stats->mean;
  uint64_t seen = 0;
  int q = 0;
  for (int v = 0; v < 256 && q < kQuantiles; ++v) {
    // A decile is the lowest value at which the running count reaches its share, and one value can
    // supply several: if the first 30 of 100 samples are all 50, deciles 1 to 3 are 50. By 255 the
    // count equals the total, so all nine are set.
    seen += stats->hist[v];
    while (q < kQuantiles && 10 * seen >= static_cast<uint64_t>(q + 1) * total) entry.quantile[q++] = v;
  }
  if (!history_.empty()) {
    // The comparison uses the earlier frames only, so the new entry is added afterwards; a
    // difference of exactly 24 still belongs to the same scene.
    uint64_t means = 0;
    for (const Entry& e : history_) means += e.mean;
    const int recent = static_cast<int>(means / history_.size());
    if (std::abs(static_cast<int>(entry.mean) - recent) > kSceneChange) history_.clear();
  }
  history_.push_back(entry);
  if (history_.size() > kHistory) history_.pop_front();
  // The first frame of a scene has nothing to be averaged with, so frame and statistics stay as
  // they are.
  if (history_.size() == 1) return VPM_OK;

  // Control points (0, 0), (decile, average decile) ..., (255, 255).
  int xs[kQuantiles + 2], ys[kQuantiles + 2], points = 0;
  xs[points] = 0;
  ys[points++] = 0;
  const int n = static_cast<int>(history_.size());
  for (int i = 0; i < kQuantiles; ++i) {
    int sum = 0;
    for (const Entry& e : history_) sum += e.quantile[i];
    const int x = entry.quantile[i];
    const int y = std::max((sum + n / 2) / n, ys[points - 1]);
    // Only strictly rising x values become points, because equal neighbours would make the divisor
    // x1 - x0 zero below. Repeated deciles keep the first one's average.
    if (x > xs[points - 1] && x < 255) {
      xs[points] = x;
      ys[points++] = y;
    }
  }
  xs[points] = 255;
  ys[points] = std::max(255, ys[points - 1]);
  ++points;
  uint8_t table[256];
  int segment = 0;
  for (int v = 0; v < 256; ++v) {
    while (segment + 1 < points - 1 && v > xs[segment + 1]) ++segment;
    const int x0 = xs[segment], x1 = xs[segment + 1], y0 = ys[segment], y1 = ys[segment + 1];
    // Interpolates with rounding: between (100, 110) and (120, 120), v = 105 gives 110 + (50 + 10)
    // / 20 = 113.
    const int mapped = y0 + ((v - x0) * (y1 - y0) + (x1 - x0) / 2) / (x1 - x0);
    table[v] = static_cast<uint8_t>(std::clamp(mapped, 0, 255));
  }
  MapPlane(frame, kYPlane, frame->width(), frame->height(), 0, 1, table);
  // The caller's statistics now describe the adjusted luma, while the history keeps the deciles
  // from before the mapping, so corrections do not feed back into the average.
  return VideoProcessingModule::GetFrameStats(stats, *frame);
}

int32_t EnhanceColours(IRawVideoFrame* frame) {
  if (frame == nullptr || frame->IsZeroSize()) return VPM_PARAMETER_ERROR;
  uint8_t table[256];
  // Multiplying before dividing keeps the precision, and the division truncates towards 128: 160
  // becomes 168, 120 becomes 118, 131 stays, and 240 would be 268 but is held at 240.
  for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(std::clamp(128 + (v - 128) * 5 / 4, 16, 240));
  const int width = frame->width(), height = frame->height();
  const int chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
  switch (frame->raw_video_type()) {
    case kVideoI420:
      // Both planes are checked before either is changed, so a refused frame is not left with only
      // one plane enhanced.
      for (PlaneType plane : {kUPlane, kVPlane}) {
        if (!frame->PlaneHoldsRows(plane, chroma_width, chroma_height)) return VPM_GENERAL_ERROR;
      }
      MapPlane(frame, kUPlane, chroma_width, chroma_height, 0, 1, table);
      MapPlane(frame, kVPlane, chroma_width, chroma_height, 0, 1, table);
      return VPM_OK;
    case kVideoNV12:
    case kVideoNV21:
      // U and V go through the same table, so the interleaved row is mapped byte by byte and the
      // order within a pair does not matter.
      if (!frame->PlaneHoldsRows(kUPlane, 2 * chroma_width, chroma_height)) return VPM_GENERAL_ERROR;
      MapPlane(frame, kUPlane, 2 * chroma_width, chroma_height, 0, 1, table);
      return VPM_OK;
    case kVideoYUY2:
      // Y0 U Y1 V: the chroma bytes are the odd ones.
      if (!frame->PlaneHoldsRows(kYPlane, 2 * width, height)) return VPM_GENERAL_ERROR;
      MapPlane(frame, kYPlane, 2 * width, height, 1, 2, table);
      return VPM_OK;
    default:
      return VPM_GENERAL_ERROR;
  }
}

}  // namespace webrtc
