// Build-time generator of the on-screen text font tables: reads Debian's X11
// bitmap fonts (ASCII 6x12, 8x16, 12x24; GB2312 16 and 24 px) and renders the
// 12 px GB2312 glyphs from a TrueType font with FreeType, then writes one C++
// source with the six tables.
//
//   osd_font_gen <out.cpp> <asc12.pcf.gz> <asc16.pcf.gz> <asc24.pcf.gz>
//                <gb16.pcf.gz> <gb24.pcf.gz> <cjk.ttc>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "webrtc/modules/video_processing/font_gen/pcf_font.h"

namespace {

constexpr int kZones = 87;       // lead bytes 0xA1..0xF7
constexpr int kPerZone = 94;     // second bytes 0xA1..0xFE
constexpr int kDoubleByteGlyphs = kZones * kPerZone;

struct Table {
  const char* name;
  int width, height, row_bytes, glyphs;
  std::vector<uint8_t> data;
};

bool ReadGzip(const char* path, std::vector<uint8_t>* out) {
  gzFile f = gzopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof(buf))) > 0) out->insert(out->end(), buf, buf + n);
  const bool ok = n == 0;
  gzclose(f);
  return ok && !out->empty();
}

bool LoadPcf(const char* path, font_gen::PcfFont* font) {
  std::vector<uint8_t> bytes;
  if (!ReadGzip(path, &bytes) || !font->Parse(bytes.data(), bytes.size())) {
    std::fprintf(stderr, "osd_font_gen: cannot read the PCF font %s\n", path);
    return false;
  }
  return true;
}

// Byte values 0..255 in a Latin-1 or ISO 10646 encoded font.
bool FillAscii(const char* path, Table* t) {
  font_gen::PcfFont font;
  if (!LoadPcf(path, &font)) return false;
  const int glyph = t->height * t->row_bytes;
  int drawn = 0;
  for (int c = 0; c < 256; ++c) drawn += font.Render(static_cast<uint32_t>(c), t->width, t->height, t->row_bytes,
                                                     &t->data[static_cast<size_t>(c) * glyph]);
  if (drawn < 95) {
    std::fprintf(stderr, "osd_font_gen: %s has only %d of the byte values\n", path, drawn);
    return false;
  }
  return true;
}

// A GB2312 font indexed by the 7-bit row and column bytes.
bool FillGb2312Pcf(const char* path, Table* t) {
  font_gen::PcfFont font;
  if (!LoadPcf(path, &font)) return false;
  const int glyph = t->height * t->row_bytes;
  int drawn = 0;
  for (int i = 0; i < kDoubleByteGlyphs; ++i) {
    const uint32_t code = static_cast<uint32_t>(((0x21 + i / kPerZone) << 8) | (0x21 + i % kPerZone));
    drawn += font.Render(code, t->width, t->height, t->row_bytes, &t->data[static_cast<size_t>(i) * glyph]);
  }
  if (drawn < 7000) {
    std::fprintf(stderr, "osd_font_gen: %s has only %d GB2312 glyphs\n", path, drawn);
    return false;
  }
  return true;
}

// The Unicode scalar of one GB2312 character, or 0 when it has none.
uint32_t Gb2312ToUnicode(iconv_t cd, int lead, int second) {
  char in[2] = {static_cast<char>(lead), static_cast<char>(second)};
  uint32_t out = 0;
  char* in_p = in;
  char* out_p = reinterpret_cast<char*>(&out);
  size_t in_left = 2, out_left = sizeof(out);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) || out_left != 0) return 0;
  return out;
}

// 12 px GB2312 glyphs rendered monochrome from a TrueType face.
bool FillGb2312FreeType(const char* path, Table* t) {
  iconv_t cd = iconv_open("UTF-32LE", "GB2312");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "osd_font_gen: no GB2312 converter\n");
    return false;
  }
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  bool ok = FT_Init_FreeType(&library) == 0 && FT_New_Face(library, path, 0, &face) == 0 &&
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(t->height)) == 0;
  int drawn = 0;
  if (ok) {
    // Baseline where the face's ascender ends within the cell.
    const int span = face->ascender - face->descender;
    const int baseline = span > 0 ? (t->height * face->ascender + span / 2) / span : t->height - 2;
    const int glyph = t->height * t->row_bytes;
    for (int i = 0; i < kDoubleByteGlyphs; ++i) {
      const uint32_t ucs = Gb2312ToUnicode(cd, 0xA1 + i / kPerZone, 0xA1 + i % kPerZone);
      if (ucs == 0 || FT_Get_Char_Index(face, ucs) == 0) continue;
      if (FT_Load_Char(face, ucs, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) continue;
      const FT_Bitmap& bm = face->glyph->bitmap;
      if (bm.pixel_mode != FT_PIXEL_MODE_MONO) continue;
      uint8_t* cell = &t->data[static_cast<size_t>(i) * glyph];
      for (unsigned y = 0; y < bm.rows; ++y) {
        const int cy = baseline - face->glyph->bitmap_top + static_cast<int>(y);
        if (cy < 0 || cy >= t->height) continue;
        for (unsigned x = 0; x < bm.width; ++x) {
          const int cx = face->glyph->bitmap_left + static_cast<int>(x);
          if (cx < 0 || cx >= t->width) continue;
          if (bm.buffer[static_cast<int>(y) * bm.pitch + x / 8] & (0x80 >> (x % 8))) {
            cell[cy * t->row_bytes + cx / 8] = static_cast<uint8_t>(cell[cy * t->row_bytes + cx / 8] | (0x80 >> (cx % 8)));
          }
        }
      }
      ++drawn;
    }
  }
  if (face != nullptr) FT_Done_Face(face);
  if (library != nullptr) FT_Done_FreeType(library);
  iconv_close(cd);
  if (!ok || drawn < 7000) {
    std::fprintf(stderr, "osd_font_gen: cannot render GB2312 from %s (%d glyphs)\n", path, drawn);
    return false;
  }
  return true;
}

bool Write(const char* path, const std::vector<Table>& tables) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  std::fprintf(f, "// Generated by osd_font_gen from Debian's font packages. Do not edit.\n");
  std::fprintf(f, "#include \"webrtc/modules/video_processing/osd_font_tables.h\"\n\nnamespace webrtc {\n");
  for (const Table& t : tables) {
    std::fprintf(f, "\nconst uint8_t %s[%zu] = {\n", t.name, t.data.size());
    for (size_t i = 0; i < t.data.size(); ++i) {
      std::fprintf(f, "%s0x%02X,%s", i % 24 == 0 ? "  " : "", t.data[i], i % 24 == 23 ? "\n" : "");
    }
    std::fprintf(f, "};\n");
  }
  std::fprintf(f, "\n}  // namespace webrtc\n");
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: osd_font_gen <out.cpp> <asc12> <asc16> <asc24> <gb16> <gb24> <cjk.ttc>\n");
    return 2;
  }
  std::vector<Table> tables = {
      {"szASC12", 6, 12, 1, 256, {}},          {"szHZK12", 12, 12, 2, kDoubleByteGlyphs, {}},
      {"szASC16", 8, 16, 1, 256, {}},          {"szHZK16", 16, 16, 2, kDoubleByteGlyphs, {}},
      {"szASC24", 12, 24, 2, 256, {}},         {"szHZK24", 24, 24, 3, kDoubleByteGlyphs, {}},
  };
  for (Table& t : tables) t.data.assign(static_cast<size_t>(t.glyphs) * t.height * t.row_bytes, 0);
  if (!FillAscii(argv[2], &tables[0]) || !FillGb2312FreeType(argv[7], &tables[1]) ||
      !FillAscii(argv[3], &tables[2]) || !FillGb2312Pcf(argv[5], &tables[3]) || !FillAscii(argv[4], &tables[4]) ||
      !FillGb2312Pcf(argv[6], &tables[5])) {
    return 1;
  }
  // The small font's 'A' and '1' have a look of their own.
  const uint8_t letter_a[12] = {0x00, 0x00, 0x30, 0x30, 0x38, 0x78, 0x78, 0x7C, 0x6C, 0xEC, 0x00, 0x00};
  const uint8_t digit_1[12] = {0x00, 0x00, 0x30, 0x70, 0x30, 0x30, 0x30, 0x30, 0x30, 0x78, 0x00, 0x00};
  std::memcpy(&tables[0].data[0x41 * 12], letter_a, 12);
  std::memcpy(&tables[0].data[0x31 * 12], digit_1, 12);
  if (!Write(argv[1], tables)) {
    std::fprintf(stderr, "osd_font_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
