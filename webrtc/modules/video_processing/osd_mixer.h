// Text mixer of the on-screen display: draws text from the dot-matrix font
// tables (osd_font_tables.h) into a luma plane. Bytes below 0x80 are
// single-byte characters; a byte of 0x80 or more starts a two-byte GB2312
// character, twice as wide. Text that would cross the right or bottom edge
// ends there; nothing wraps. Only the luma samples under inked bits change.
// Not thread-safe: used under the video processing module's lock.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_OSD_MIXER_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_OSD_MIXER_H_

#include "webrtc/typedefs.h"

namespace webrtc {

enum FONT_SIZE : int32_t {
  kFontSmall = 0,   // 6 x 12
  kFontMedium = 1,  // 8 x 16
  kFontLarge = 2,   // 12 x 24
};

class OsdMixer {
 public:
  OsdMixer();  // small font
  OsdMixer(const OsdMixer&) = delete;
  OsdMixer& operator=(const OsdMixer&) = delete;

  // Any other value changes only the stored size.
  void SetFontSize(FONT_SIZE size);
  FONT_SIZE font_size() const { return font_size_; }
  void GetFontWH(uint32_t& width, uint32_t& height) const;

  // Draws the NUL-terminated `text` with its top-left corner at (x, y) into
  // a `width` x `height` luma plane whose rows are `pitch` bytes apart (0:
  // `width`). With `adaptive` each glyph is inked 255 over a box of mean
  // luma below 200, else 0; without, in the mixer's colour. A GB2312 lead
  // byte just before the NUL ends the text; a character outside the GB2312
  // table is not drawn but keeps its place.
  void TextPrint(const char* text, uint8_t* luma, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                 bool adaptive, uint32_t pitch = 0);
  // Draws one glyph of `row_bytes` bytes per row and the current character
  // height at (x, y); the ink box and the writes are clipped to the plane.
  void MatchDotMatrix(const uint8_t* glyph, uint8_t* luma, uint32_t pitch, uint32_t plane_width,
                      uint32_t plane_height, uint32_t row_bytes, uint32_t x, uint32_t y, bool adaptive);

 private:
  FONT_SIZE font_size_ = kFontSmall;
  uint32_t char_width_ = 6;  // a double-byte character is twice as wide
  uint32_t char_height_ = 12;
  uint8_t colour_ = 255;
  const uint8_t* single_byte_font_;
  const uint8_t* double_byte_font_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_OSD_MIXER_H_
