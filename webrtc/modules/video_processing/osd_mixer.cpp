/*
 * Draws text by walking its bytes, finding each character's glyph in a constant table and copying
 * the set bits into luma. TextPrint decides what fits and where the pen moves, and MatchDotMatrix
 * chooses the ink and writes one glyph. Both depend on the cell size and the two table pointers,
 * which SetFontSize changes together because glyph offsets are computed from the size.
 */
#include "webrtc/modules/video_processing/osd_mixer.h"

#include "webrtc/modules/video_processing/osd_font_tables.h"

namespace webrtc {
namespace {

struct FontChoice {
  uint32_t width, height;
  const uint8_t* single_byte;
  const uint8_t* double_byte;
};

// Indexed by FONT_SIZE, so the rows must stay in the order of its values.
const FontChoice kFonts[] = {
    {6, 12, szASC12, szHZK12},
    {8, 16, szASC16, szHZK16},
    {12, 24, szASC24, szHZK24},
};

// 87 lead values times 94 second values match the kOsdDoubleByteGlyphs entries; the largest index
// is 86 * 94 + 93 = 8177.
constexpr uint8_t kFirstLead = 0xA1, kLastLead = 0xF7;
constexpr uint8_t kFirstSecond = 0xA1, kLastSecond = 0xFE;
constexpr uint32_t kBrightBoxMean = 200;  // from this mean the ink is black

}  // namespace

OsdMixer::OsdMixer() : single_byte_font_(szASC12), double_byte_font_(szHZK12) {}

void OsdMixer::SetFontSize(FONT_SIZE size) {
  font_size_ = size;
  // Keeps the index inside kFonts; the previous font stays in use.
  if (size < kFontSmall || size > kFontLarge) return;
  const FontChoice& f = kFonts[size];
  char_width_ = f.width;
  char_height_ = f.height;
  single_byte_font_ = f.single_byte;
  double_byte_font_ = f.double_byte;
}

void OsdMixer::GetFontWH(uint32_t& width, uint32_t& height) const {
  width = char_width_;
  height = char_height_;
}

void OsdMixer::TextPrint(const char* text, uint8_t* luma, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                         bool adaptive, uint32_t pitch) {
  if (text == nullptr || luma == nullptr) return;
  if (pitch == 0) pitch = width;
  // Summed in 64 bits so that a large y cannot wrap around and pass the height check.
  const uint64_t bottom = static_cast<uint64_t>(y) + char_height_;
  // Read as unsigned bytes, since a signed char would make values from 0x80 up negative and miss
  // the two-byte branch.
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0;) {
    if (*p >= 0x80) {
      // Without this return, the step of two bytes would jump over the NUL.
      if (p[1] == 0) return;  // a lead byte without its second byte ends the text
      const uint32_t glyph_width = 2 * char_width_;
      if (static_cast<uint64_t>(x) + glyph_width > width || bottom > height) return;
      const uint8_t lead = p[0], second = p[1];
      if (lead >= kFirstLead && lead <= kLastLead && second >= kFirstSecond && second <= kLastSecond) {
        // Bytes for a row of two cells: widths 6, 8 and 12 give 2, 2 and 3.
        const uint32_t row_bytes = ((char_width_ - 1) >> 2) + 1;
        // Bytes D0 C7 give 47 * 94 + 38 = 4456.
        const uint32_t index = (lead - kFirstLead) * 94u + (second - kFirstSecond);
        MatchDotMatrix(double_byte_font_ + static_cast<size_t>(index) * row_bytes * char_height_, luma, pitch, width,
                       height, row_bytes, x, y, adaptive);
      }
      x += glyph_width;
      p += 2;
    } else {
      if (static_cast<uint64_t>(x) + char_width_ > width || bottom > height) return;
      const uint32_t row_bytes = (char_width_ + 7) / 8;
      MatchDotMatrix(single_byte_font_ + static_cast<size_t>(*p) * row_bytes * char_height_, luma, pitch, width,
                     height, row_bytes, x, y, adaptive);
      x += char_width_;
      ++p;
    }
  }
}

void OsdMixer::MatchDotMatrix(const uint8_t* glyph, uint8_t* luma, uint32_t pitch, uint32_t plane_width,
                              uint32_t plane_height, uint32_t row_bytes, uint32_t x, uint32_t y, bool adaptive) {
  // Keeps the subtractions below from wrapping and the box from being empty, which would divide by
  // zero.
  if (x >= plane_width || y >= plane_height) return;
  // The box is whole bytes wide, 8 columns for a 6-wide glyph, so it can pass the plane's edge
  // even when the glyph fits.
  const uint32_t box_width = row_bytes * 8 < plane_width - x ? row_bytes * 8 : plane_width - x;
  const uint32_t box_height = char_height_ < plane_height - y ? char_height_ : plane_height - y;
  uint8_t ink = colour_;
  if (adaptive) {
    uint64_t sum = 0;
    for (uint32_t row = 0; row < box_height; ++row) {
      const uint8_t* line = luma + static_cast<size_t>(y + row) * pitch + x;
      for (uint32_t col = 0; col < box_width; ++col) sum += line[col];
    }
    const uint64_t mean = sum / (static_cast<uint64_t>(box_width) * box_height);
    ink = mean < kBrightBoxMean ? 255 : 0;
  }
  for (uint32_t row = 0; row < box_height; ++row) {
    uint8_t* line = luma + static_cast<size_t>(y + row) * pitch + x;
    const uint8_t* bits = glyph + static_cast<size_t>(row) * row_bytes;
    for (uint32_t col = 0; col < box_width; ++col) {
      // The leftmost pixel is the top bit.
      if (bits[col / 8] & (0x80u >> (col % 8))) line[col] = ink;
    }
  }
}

}  // namespace webrtc
