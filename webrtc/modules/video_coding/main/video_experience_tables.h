// Constant tables of the video-experience rules: the frame sizes of each
// aspect class and, per size and frame-rate level, the bit-rate band in which
// that size and frame rate are expected to look right.
//
// Read-only data shared by the video-experience controller and the encoder
// hub's experience index; any thread may read it.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_VIDEO_EXPERIENCE_TABLES_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_VIDEO_EXPERIENCE_TABLES_H_

#include <cstdint>

namespace webrtc {

// Aspect classes returned by GetRatio().
enum VideoAspectClass {
  kAspect16To9 = 0,
  kAspect4To3 = 1,
  kAspect11To9 = 2,
  kAspectUnsupported = 4,
};

constexpr int kNumFrameRateLevels = 5;  // level n runs at 5 * (n + 1) fps

struct VideoSizeEntry {
  int32_t pixels;
  uint16_t width;
  uint16_t height;
};

// One table entry. `mid` and `fifth` are carried with the tables but no rule
// reads them.
struct VideoCodingParameter {
  int32_t frame_rate;
  int32_t low_kbps;
  int32_t mid_kbps;
  int32_t high_kbps;
  int32_t fifth;
};

extern const VideoSizeEntry kVideoSize16To9[6];
extern const VideoSizeEntry kVideoSize4To3[5];
extern const VideoSizeEntry kVideoSize11To9[3];
extern const VideoCodingParameter kVideoCodingParameters16To9[6][kNumFrameRateLevels];
extern const VideoCodingParameter kVideoCodingParameters4To3[5][kNumFrameRateLevels];
extern const VideoCodingParameter kVideoCodingParameters11To9[3][kNumFrameRateLevels];

// 0 (16:9), 1 (4:3), 2 (11:9) or 4 (anything else).
int GetRatio(int width, int height);

// Row of the exact size in the aspect's size table, -1 when it is not there.
int GetResolutionIndex(int aspect, int width, int height);

// Number of rows of the aspect's tables (0 for an unsupported aspect).
int NumResolutionRows(int aspect);

// Size and parameter row of an aspect; null when aspect or row is out of range.
const VideoSizeEntry* GetVideoSize(int aspect, int row);
const VideoCodingParameter* GetVideoCodingParameters(int aspect, int row);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_VIDEO_EXPERIENCE_TABLES_H_
