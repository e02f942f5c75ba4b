// Synthetic screen-like pictures for coder tests and benchmarks: a desktop of
// text lines and a window, in three kinds of motion. Deterministic (the same
// index always gives the same picture); one generator per thread.
#ifndef TESTING_VIDEO_SCREEN_CONTENT_H_
#define TESTING_VIDEO_SCREEN_CONTENT_H_

#include <cstdint>
#include <vector>

#include "webrtc/common_video/i420_video_frame.h"

namespace testing_video {

enum class ScreenMotion {
  kStaticTextBlinkingCaret,  // a page of text; only a caret blinks
  kScrollingText,            // the page scrolls up a few rows per frame
  kMovingWindow,             // a window with text slides over the desktop
  kFullMotion,               // every pixel changes (a video playing full screen)
};

class ScreenContent {
 public:
  ScreenContent(int width, int height, ScreenMotion motion);

  // Writes picture `index` into `frame` (created at the generator's size,
  // packed strides) with timestamp index * 3000 and render time index * 33.
  void Fill(int index, webrtc::I420VideoFrame* frame);
  // The same picture as BGRA bytes (width * height * 4).
  void FillBgra(int index, std::vector<uint8_t>* bgra);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void DrawLuma(int index, std::vector<uint8_t>* luma);

  int width_;
  int height_;
  ScreenMotion motion_;
  std::vector<uint8_t> page_;  // text page, taller than the screen for scrolling
  std::vector<uint8_t> luma_;
};

}  // namespace testing_video

#endif  // TESTING_VIDEO_SCREEN_CONTENT_H_
