// Dot-matrix font tables of the on-screen text, generated at build time by
// font_gen/osd_font_gen (see font_gen/README.md for sources and licences).
// A glyph is its rows from the top, each row a whole number of bytes, the
// most significant bit of the first byte the leftmost pixel. Single-byte
// tables are indexed by the byte value; double-byte tables hold GB2312,
// index (lead - 0xA1) * 94 + (second - 0xA1). Constant data; any thread.
#ifndef WEBRTC_MODULES_VIDEO_PROCESSING_OSD_FONT_TABLES_H_
#define WEBRTC_MODULES_VIDEO_PROCESSING_OSD_FONT_TABLES_H_

#include <cstdint>

namespace webrtc {

constexpr int kOsdDoubleByteGlyphs = 87 * 94;

extern const uint8_t szASC12[256 * 12];                   // 6 x 12, 1 byte per row
extern const uint8_t szHZK12[kOsdDoubleByteGlyphs * 24];  // 12 x 12, 2 bytes per row
extern const uint8_t szASC16[256 * 16];                   // 8 x 16, 1 byte per row
extern const uint8_t szHZK16[kOsdDoubleByteGlyphs * 32];  // 16 x 16, 2 bytes per row
extern const uint8_t szASC24[256 * 48];                   // 12 x 24, 2 bytes per row
extern const uint8_t szHZK24[kOsdDoubleByteGlyphs * 72];  // 24 x 24, 3 bytes per row

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_PROCESSING_OSD_FONT_TABLES_H_
