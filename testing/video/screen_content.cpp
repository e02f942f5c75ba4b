/*
 * Draws repeatable screen-like pictures for video tests. The constructor paints a page of pseudo
 * text once; DrawLuma then composes the brightness of picture `index` from it or from formulas,
 * and Fill and FillBgra add colour. A picture depends only on size, motion and index, so pictures
 * can be drawn in any order. Both fill methods use luma_ as scratch space, so one object must not
 * be filled from two threads at once.
 */
#include "testing/video/screen_content.h"

#include <cstring>

namespace testing_video {

namespace {

const int kGlyphW = 6, kGlyphH = 9, kLineH = 14;

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// A 5x8 glyph from a fixed pseudo font: dark strokes on a light page.
bool GlyphPixel(uint32_t glyph, int gx, int gy) {
  // The cell is 6x9, so the sixth column and ninth row stay blank and separate neighbouring
  // glyphs.
  if (gx >= 5 || gy >= 8) return false;
  // A glyph has 40 pixels, so steps of 64 keep the hash inputs of different glyphs apart. About a
  // quarter of the pixels come out dark, plus one full column as a stem.
  return (Hash(glyph * 64 + static_cast<uint32_t>(gy * 5 + gx)) & 3) == 0 || static_cast<uint32_t>(gx) == glyph % 5;
}

}  // namespace

ScreenContent::ScreenContent(int width, int height, ScreenMotion motion)
    : width_(width), height_(height), motion_(motion) {
  // Twice the picture height, so that scrolling can copy a full picture from any offset below
  // height.
  const int page_height = height * 2;
  page_.assign(static_cast<size_t>(width) * page_height, 235);
  for (int y = 0; y < page_height; ++y) {
    const int line = y / kLineH, ly = y % kLineH;
    if (ly >= kGlyphH) continue;
    // Gives 20 to 159 columns per line, fixed by the line number.
    const int line_len = 20 + static_cast<int>(Hash(static_cast<uint32_t>(line)) % 140);
    for (int x = 8; x < width - 8; ++x) {
      const int col = (x - 8) / kGlyphW;
      if (col >= line_len) break;
      const uint32_t glyph = Hash(static_cast<uint32_t>(line * 1000 + col)) % 97;
      if (glyph < 12) continue;  // spaces between words
      if (GlyphPixel(glyph, (x - 8) % kGlyphW, ly)) page_[static_cast<size_t>(y) * width + x] = 30;
    }
  }
  luma_.resize(static_cast<size_t>(width) * height);
}

void ScreenContent::DrawLuma(int index, std::vector<uint8_t>* luma) {
  const int w = width_, h = height_;
  uint8_t* out = luma->data();
  switch (motion_) {
    case ScreenMotion::kStaticTextBlinkingCaret: {
      memcpy(out, page_.data(), static_cast<size_t>(w) * h);
      // The caret shows for 15 pictures and hides for 15: indexes 0 to 14 show it, 15 to 29 do
      // not.
      if ((index / 15) % 2 == 0) {
        // Rounds down to the top of a text line: for h = 720, 360 / 14 is 25, so cy is 350.
        const int cx = w / 3, cy = (h / 2 / kLineH) * kLineH;
        for (int y = cy; y < cy + kGlyphH && y < h; ++y) out[static_cast<size_t>(y) * w + cx] = 16;
      }
      break;
    }
    case ScreenMotion::kScrollingText: {
      // Moves 4 rows per picture and wraps at h. For h = 720 the largest offset is 716, whose copy
      // ends at row 1435 of 1440.
      const int offset = (index * 4) % h;
      memcpy(out, page_.data() + static_cast<size_t>(offset) * w, static_cast<size_t>(w) * h);
      break;
    }
    case ScreenMotion::kMovingWindow: {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(60 + (x + y) / 64);
      }
      const int ww = w / 2, wh = h / 2;
      // The modulo keeps the window inside the picture: with w = 1280, wx is at most 639 and the
      // right edge at most 1279.
      const int wx = (index * 7) % (w - ww), wy = (index * 3) % (h - wh);
      for (int y = 0; y < wh; ++y) {
        uint8_t* row = out + static_cast<size_t>(wy + y) * w + wx;
        if (y < 24) {
          memset(row, 90, static_cast<size_t>(ww));  // title bar
        } else {
          memcpy(row, page_.data() + static_cast<size_t>(y) * w, static_cast<size_t>(ww));
        }
      }
      break;
    }
    case ScreenMotion::kFullMotion: {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int v = ((x + index * 5) ^ (y * 2 - index * 3)) & 0xff;
          const int n = static_cast<int>(Hash(static_cast<uint32_t>(index * 7919 + y * w + x)) & 15);
          // v scales to 0..200 and the noise adds -8..7, so the value lies between 8 and 223.
          const int value = 16 + (v * 200) / 255 + n - 8;
          out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(value < 0 ? 0 : value);
        }
      }
      break;
    }
  }
}

void ScreenContent::Fill(int index, webrtc::I420VideoFrame* frame) {
  // Chroma sizes round up for odd dimensions: w = 1279 gives hw = 640, and the last sample reads
  // column 1278.
  const int w = width_, h = height_, hw = (w + 1) / 2, hh = (h + 1) / 2;
  frame->CreateEmptyFrame(w, h, w, hw, hw);
  DrawLuma(index, &luma_);
  // One copy is enough because the luma stride was requested equal to the width.
  memcpy(frame->buffer(webrtc::kYPlane), luma_.data(), luma_.size());
  // Mild colour: a tint that follows the picture so chroma is not flat.
  uint8_t* u = frame->buffer(webrtc::kUPlane);
  uint8_t* v = frame->buffer(webrtc::kVPlane);
  for (int y = 0; y < hh; ++y) {
    for (int x = 0; x < hw; ++x) {
      const uint8_t l = luma_[static_cast<size_t>(2 * y) * w + 2 * x];
      // Bright page pixels (235) give u = 134 and v = 125; dark strokes (30) give u = 121 and v =
      // 132.
      u[y * hw + x] = static_cast<uint8_t>(128 + (l >> 4) - 8);
      v[y * hw + x] = static_cast<uint8_t>(128 - (l >> 5) + 4);
    }
  }
  // Both times derive from index alone: picture 30 gets timestamp 90000 and render time 990 ms.
  frame->set_timestamp(static_cast<uint32_t>(index) * 3000u);
  frame->set_render_time_ms(static_cast<int64_t>(index) * 33);
}

void ScreenContent::FillBgra(int index, std::vector<uint8_t>* bgra) {
  DrawLuma(index, &luma_);
  bgra->resize(static_cast<size_t>(width_) * height_ * 4);
  uint8_t* out = bgra->data();
  for (size_t i = 0; i < luma_.size(); ++i) {
    const uint8_t l = luma_[i];
    // Blue is lowered and red raised by 20, clamped to the byte range: luma 235 becomes 215, 235,
    // 255.
    out[4 * i] = static_cast<uint8_t>(l > 20 ? l - 20 : 0);
    out[4 * i + 1] = l;
    out[4 * i + 2] = static_cast<uint8_t>(l < 235 ? l + 20 : 255);
    out[4 * i + 3] = 255;
  }
}

}  // namespace testing_video
