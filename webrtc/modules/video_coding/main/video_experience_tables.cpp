/*
 * Holds the frame sizes and bit-rate bands of three aspect classes and looks them up by class and
 * row. A caller turns a size into a class with GetRatio, then into a row with GetResolutionIndex,
 * and fetches the size or the band entries with that pair. The row is the shared key: entry n of a
 * size table belongs to row n of the same class's parameter table, so the two must be edited
 * together. NumResolutionRows guards both lookups, which return null outside the tables.
 */
#include "webrtc/modules/video_coding/main/video_experience_tables.h"

namespace webrtc {

const VideoSizeEntry kVideoSize16To9[6] = {
    {320 * 180, 320, 180},   {480 * 270, 480, 270},   {640 * 360, 640, 360},
    {960 * 540, 960, 540},   {1280 * 720, 1280, 720}, {1920 * 1080, 1920, 1080},
};

const VideoSizeEntry kVideoSize4To3[5] = {
    {256 * 192, 256, 192}, {320 * 240, 320, 240}, {480 * 360, 480, 360},
    {512 * 384, 512, 384}, {640 * 480, 640, 480},
};

const VideoSizeEntry kVideoSize11To9[3] = {
    {176 * 144, 176, 144},
    {352 * 288, 352, 288},
    {704 * 576, 704, 576},
};

// Neighbouring bands may overlap or leave a gap, so a rate can fit several levels or none: 1300
// kbps fits 1280 x 720 at 15, 20 and 25 fps, while 980 kbps lies between the 5 and 10 fps bands of
// 1920 x 1080.
const VideoCodingParameter kVideoCodingParameters16To9[6][kNumFrameRateLevels] = {
    {{5, 64, 96, 128, 38}, {10, 120, 180, 240, 38}, {15, 160, 240, 270, 38},
     {20, 180, 256, 320, 38}, {25, 192, 270, 384, 38}},
    {{5, 120, 160, 200, 38}, {10, 192, 240, 270, 38}, {15, 240, 288, 320, 38},
     {20, 288, 320, 384, 38}, {25, 320, 392, 480, 38}},
    {{5, 128, 192, 256, 39}, {10, 256, 320, 384, 39}, {15, 320, 384, 432, 39},
     {20, 384, 432, 480, 39}, {25, 448, 512, 640, 39}},
    {{5, 240, 320, 400, 42}, {10, 512, 640, 768, 42}, {15, 640, 768, 900, 42},
     {20, 720, 840, 960, 42}, {25, 768, 1000, 1280, 42}},
    {{5, 320, 450, 800, 42}, {10, 768, 1000, 1280, 42}, {15, 1000, 1280, 1500, 42},
     {20, 1200, 1400, 1600, 42}, {25, 1280, 1600, 2000, 42}},
    {{5, 512, 640, 960, 45}, {10, 1000, 1200, 1500, 45}, {15, 1280, 1500, 1920, 45},
     {20, 1600, 1920, 2400, 45}, {25, 2000, 2400, 3000, 45}},
};

const VideoCodingParameter kVideoCodingParameters4To3[5][kNumFrameRateLevels] = {
    {{5, 48, 96, 128, 38}, {10, 96, 160, 200, 38}, {15, 136, 200, 256, 38},
     {20, 160, 240, 300, 38}, {25, 180, 256, 360, 38}},
    {{5, 80, 128, 180, 38}, {10, 128, 240, 320, 38}, {15, 192, 256, 360, 38},
     {20, 240, 320, 416, 38}, {25, 256, 360, 450, 38}},
    {{5, 128, 160, 240, 38}, {10, 240, 270, 300, 38}, {15, 256, 320, 360, 38},
     {20, 288, 360, 560, 38}, {25, 420, 540, 680, 38}},
    {{5, 160, 192, 256, 40}, {10, 256, 288, 320, 40}, {15, 288, 320, 360, 40},
     {20, 360, 512, 640, 40}, {25, 480, 620, 768, 40}},
    {{5, 192, 210, 270, 40}, {10, 384, 450, 480, 40}, {15, 450, 480, 512, 40},
     {20, 512, 800, 1000, 40}, {25, 750, 960, 1200, 40}},
};

const VideoCodingParameter kVideoCodingParameters11To9[3][kNumFrameRateLevels] = {
    {{5, 32, 80, 128, 38}, {10, 64, 120, 200, 38}, {15, 64, 128, 256, 38},
     {20, 96, 240, 320, 38}, {25, 128, 256, 360, 38}},
    {{5, 96, 128, 192, 38}, {10, 128, 192, 320, 38}, {15, 160, 256, 360, 38},
     {20, 240, 360, 480, 38}, {25, 256, 360, 512, 38}},
    {{5, 240, 320, 480, 40}, {10, 480, 640, 768, 40}, {15, 640, 768, 900, 40},
     {20, 720, 840, 960, 40}, {25, 768, 1000, 1280, 40}},
};

// Cross-multiplies in integers, so only exact ratios match: 1366 x 768 gives 12288 against 12294
// and is unsupported, although it is nearly 16:9.
int GetRatio(int width, int height) {
  if (height * 16 == width * 9) return kAspect16To9;
  if (height * 4 == width * 3) return kAspect4To3;
  if (height * 11 == width * 9) return kAspect11To9;
  return kAspectUnsupported;
}

// These counts must equal the first dimensions of the arrays above, because they are the only
// bounds check the lookups have.
int NumResolutionRows(int aspect) {
  switch (aspect) {
    case kAspect16To9:
      return 6;
    case kAspect4To3:
      return 5;
    case kAspect11To9:
      return 3;
    default:
      return 0;
  }
}

const VideoSizeEntry* GetVideoSize(int aspect, int row) {
  if (row < 0 || row >= NumResolutionRows(aspect)) return nullptr;
  switch (aspect) {
    case kAspect16To9:
      return &kVideoSize16To9[row];
    case kAspect4To3:
      return &kVideoSize4To3[row];
    // Only 11:9 gets here: an unsupported aspect has 0 rows, so the check above has already
    // returned null.
    default:
      return &kVideoSize11To9[row];
  }
}

// Points at the first of kNumFrameRateLevels entries; the caller indexes it by level and must keep
// that index within 0 to 4.
const VideoCodingParameter* GetVideoCodingParameters(int aspect, int row) {
  if (row < 0 || row >= NumResolutionRows(aspect)) return nullptr;
  switch (aspect) {
    case kAspect16To9:
      return kVideoCodingParameters16To9[row];
    case kAspect4To3:
      return kVideoCodingParameters4To3[row];
    default:
      return kVideoCodingParameters11To9[row];
  }
}

int GetResolutionIndex(int aspect, int width, int height) {
  const int rows = NumResolutionRows(aspect);
  for (int row = 0; row < rows; ++row) {
    // Never null here, since row stays below the aspect's row count.
    const VideoSizeEntry* size = GetVideoSize(aspect, row);
    if (size->width == width && size->height == height) return row;
  }
  return -1;
}

}  // namespace webrtc
