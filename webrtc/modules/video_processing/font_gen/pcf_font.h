// Reader of X11 PCF bitmap fonts (the decompressed file bytes), used by the
// build-time font table generator. Every offset and count is checked against
// the bytes given; a malformed file is refused as a whole.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_FONT_GEN_PCF_FONT_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_FONT_GEN_PCF_FONT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace font_gen {

class PcfFont {
 public:
  // False when the bytes are not a readable PCF font.
  bool Parse(const uint8_t* data, size_t size);

  int ascent() const { return ascent_; }
  int descent() const { return descent_; }
  // Draws the glyph of `code` ((first byte << 8) | second byte of the
  // font's encoding) into a cell of `cell_height` rows of `row_bytes` bytes,
  // MSB leftmost, the baseline `ascent()` rows below the top; pixels outside
  // `cell_width` x `cell_height` are dropped. False (cell left blank) when
  // the font has no glyph for the code.
  bool Render(uint32_t code, int cell_width, int cell_height, int row_bytes, uint8_t* cell) const;

 private:
  struct Glyph {
    int left = 0, right = 0, ascent = 0, descent = 0;
    std::vector<uint8_t> rows;  // MSB-first bits, `stride` bytes per row
    int stride = 0;
  };
  int ascent_ = 0;
  int descent_ = 0;
  int min_byte1_ = 0, max_byte1_ = 0, min_byte2_ = 0, max_byte2_ = 0;
  std::vector<uint16_t> encoding_;  // 0xFFFF: no glyph
  std::vector<Glyph> glyphs_;
};

}  // namespace font_gen

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_FONT_GEN_PCF_FONT_H_
