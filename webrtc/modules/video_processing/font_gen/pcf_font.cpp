/*
 * Turns the bytes of a PCF font into glyph bitmaps in one uniform bit order plus a code-to-glyph
 * index, and draws single glyphs from them into a fixed cell. Parse reads the table directory
 * first, then the accelerators, metrics, bitmaps and encodings in that order, because the number
 * and size of the glyphs from the metrics are needed to check the two later tables. Render depends
 * on those checks and does not repeat them, so it may be called only after Parse has returned
 * true; a failed Parse can leave the fields partly filled.
 */
#include "webrtc/modules/video_processing/font_gen/pcf_font.h"

#include <utility>

namespace font_gen {
namespace {

constexpr uint32_t kAccelerators = 1u << 1;
constexpr uint32_t kMetrics = 1u << 2;
constexpr uint32_t kBitmaps = 1u << 3;
constexpr uint32_t kEncodings = 1u << 5;
constexpr uint32_t kBdfAccelerators = 1u << 8;
constexpr uint32_t kCompressedMetrics = 0x100;
constexpr uint32_t kByteOrderMsb = 1u << 2;
constexpr uint32_t kBitOrderMsb = 1u << 3;
constexpr int kMaxGlyphSide = 256;

// Bounded reader over one table; any read past its end sets `ok` false.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool msb = false;
  bool ok = true;

  // Reads n bytes, at most 4, as one unsigned value: 12 34 hex gives 0x1234 with `msb` and 0x3412
  // without. After a failure every further read returns 0, so callers can read several fields and
  // test `ok` once. Comparing n with size - pos, after pos > size is ruled out, avoids
  // wrap-around.
  uint32_t Bytes(int n) {
    if (!ok || pos > size || size - pos < static_cast<size_t>(n)) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const uint32_t b = data[pos + i];
      v |= msb ? b << (8 * (n - 1 - i)) : b << (8 * i);
    }
    pos += static_cast<size_t>(n);
    return v;
  }
  int32_t Int32() { return static_cast<int32_t>(Bytes(4)); }
  int16_t Int16() { return static_cast<int16_t>(Bytes(2)); }
  uint8_t Byte() { return static_cast<uint8_t>(Bytes(1)); }
};

struct Table {
  uint32_t format = 0;
  size_t offset = 0, size = 0;
  bool found = false;
};

// Mirrors one byte so that the leftmost pixel ends up in the top bit: 0x03 becomes 0xC0.
uint8_t ReverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

}  // namespace

bool PcfFont::Parse(const uint8_t* data, size_t size) {
  Reader header{data, size};
  if (header.Bytes(4) != 0x70636601u) return false;  // "\1fcp"
  const int32_t table_count = header.Int32();
  if (!header.ok || table_count < 1 || table_count > 64) return false;
  Table accel, bdf_accel, metrics, bitmaps, encodings;
  for (int i = 0; i < table_count; ++i) {
    const uint32_t type = header.Bytes(4);
    Table t;
    t.format = header.Bytes(4);
    t.size = header.Bytes(4);
    t.offset = header.Bytes(4);
    // The offset is checked first so that size - t.offset below cannot wrap.
    if (!header.ok || t.offset > size) return false;
    if (t.size > size - t.offset) t.size = size - t.offset;  // the last table's size may count padding
    t.found = true;
    // If a type is listed more than once, the last entry counts.
    if (type == kAccelerators) accel = t;
    if (type == kBdfAccelerators) bdf_accel = t;
    if (type == kMetrics) metrics = t;
    if (type == kBitmaps) bitmaps = t;
    if (type == kEncodings) encodings = t;
  }
  const Table& a = bdf_accel.found ? bdf_accel : accel;
  if (!a.found || !metrics.found || !bitmaps.found || !encodings.found) return false;
  // Each table repeats its format, little-endian, in its first four bytes.
  auto open = [&](const Table& t, uint32_t* format) {
    // The reader is confined to this table, and the format word is read while `msb` is still
    // false; only the fields after it follow the byte order that the format names.
    Reader r{data + t.offset, t.size};
    *format = r.Bytes(4);
    r.msb = (*format & kByteOrderMsb) != 0;
    return r;
  };
  uint32_t format = 0;

  Reader ra = open(a, &format);
  // Moving `pos` needs no check here, since the next read fails if it has gone past the end.
  ra.pos += 8;  // flags
  ascent_ = ra.Int32();
  descent_ = ra.Int32();
  // Adding in 64 bits keeps two large values from overflowing before the limit is applied.
  if (!ra.ok || ascent_ < 0 || descent_ < 0 || int64_t{ascent_} + descent_ > kMaxGlyphSide) return false;

  Reader rm = open(metrics, &format);
  const bool compressed = (format & kCompressedMetrics) != 0;
  const int count = compressed ? rm.Int16() : rm.Int32();
  if (!rm.ok || count < 1 || count > 70000) return false;
  glyphs_.assign(static_cast<size_t>(count), Glyph());
  for (Glyph& g : glyphs_) {
    if (compressed) {
      // Compressed metrics are single bytes with a bias of 0x80, so 0x7E means -2.
      g.left = rm.Byte() - 0x80;
      g.right = rm.Byte() - 0x80;
      rm.Byte();  // advance width
      g.ascent = rm.Byte() - 0x80;
      g.descent = rm.Byte() - 0x80;
    } else {
      g.left = rm.Int16();
      g.right = rm.Int16();
      rm.Int16();
      g.ascent = rm.Int16();
      g.descent = rm.Int16();
      rm.Int16();  // attributes
    }
    // Empty glyphs are allowed, negative sizes are not. The limit of 256 a side keeps a row within
    // 32 bytes for every padding, so a glyph takes 8192 bytes at most.
    if (!rm.ok || g.right < g.left || g.ascent + g.descent < 0 || g.right - g.left > kMaxGlyphSide ||
        g.ascent + g.descent > kMaxGlyphSide) {
      return false;
    }
  }

  uint32_t bformat = 0;
  Reader rb = open(bitmaps, &bformat);
  // Rows are padded to 1, 2, 4 or 8 bytes, and bits were stored in units of 1, 2, 4 or 8 bytes,
  // both given as powers of two in the format.
  const int pad = 1 << (bformat & 3);
  const int unit = 1 << ((bformat >> 4) & 3);
  const bool bit_msb = (bformat & kBitOrderMsb) != 0;
  const bool byte_msb = (bformat & kByteOrderMsb) != 0;
  // Offsets are matched to glyphs by index, so both tables must have the same count.
  if (rb.Int32() != count) return false;
  std::vector<uint32_t> offsets(static_cast<size_t>(count));
  for (uint32_t& o : offsets) o = static_cast<uint32_t>(rb.Int32());
  uint32_t sizes[4];
  for (uint32_t& s : sizes) s = static_cast<uint32_t>(rb.Int32());
  if (!rb.ok) return false;
  const size_t bits_start = rb.pos;
  // The table lists the bitmap size for each of the four paddings; the padding in use picks the
  // one that applies.
  const size_t bits_size = sizes[bformat & 3];
  if (bits_start > bitmaps.size || bits_size > bitmaps.size - bits_start) return false;
  const uint8_t* bits = data + bitmaps.offset + bits_start;
  for (size_t i = 0; i < glyphs_.size(); ++i) {
    Glyph& g = glyphs_[i];
    const int width = g.right - g.left;
    const int height = g.ascent + g.descent;
    // Rounds the row up to whole padding units: 12 pixels take 2 bytes with a padding of 1, but 4
    // bytes with a padding of 4.
    const int stride = ((width + 8 * pad - 1) / (8 * pad)) * pad;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    if (offsets[i] > bits_size || bytes > bits_size - offsets[i]) return false;
    g.stride = stride;
    g.rows.assign(bits + offsets[i], bits + offsets[i] + bytes);
    if (!bit_msb) {
      for (uint8_t& b : g.rows) b = ReverseBits(b);
    }
    // When bit and byte order differ, the bytes within each unit are in reverse pixel order. For a
    // unit of 4, bytes 0 and 3 and bytes 1 and 2 change places, after which x / 8 finds the right
    // byte.
    if (byte_msb != bit_msb && unit > 1 && stride % unit == 0) {
      for (size_t j = 0; j + static_cast<size_t>(unit) <= g.rows.size(); j += static_cast<size_t>(unit)) {
        for (int k = 0; k < unit / 2; ++k) std::swap(g.rows[j + k], g.rows[j + unit - 1 - k]);
      }
    }
  }

  Reader re = open(encodings, &format);
  min_byte2_ = re.Int16();
  max_byte2_ = re.Int16();
  min_byte1_ = re.Int16();
  max_byte1_ = re.Int16();
  re.Int16();  // default character
  if (!re.ok || min_byte2_ < 0 || max_byte2_ > 255 || min_byte2_ > max_byte2_ || min_byte1_ < 0 ||
      max_byte1_ > 255 || min_byte1_ > max_byte1_) {
    return false;
  }
  // The ranges checked above limit this to 256 x 256 entries.
  const size_t entries = static_cast<size_t>(max_byte2_ - min_byte2_ + 1) * (max_byte1_ - min_byte1_ + 1);
  encoding_.assign(entries, 0xFFFF);
  for (uint16_t& e : encoding_) {
    e = static_cast<uint16_t>(re.Bytes(2));
    // Indexes without a glyph become the "no glyph" mark, which lets Render use an entry without a
    // range check.
    if (e != 0xFFFF && e >= glyphs_.size()) e = 0xFFFF;
  }
  return re.ok;
}

bool PcfFont::Render(uint32_t code, int cell_width, int cell_height, int row_bytes, uint8_t* cell) const {
  for (int i = 0; i < cell_height * row_bytes; ++i) cell[i] = 0;
  // The high part is not masked, so a code above 0xFFFF gives a first byte over 255 and is
  // refused.
  const int b1 = static_cast<int>(code >> 8);
  const int b2 = static_cast<int>(code & 0xFF);
  if (b1 < min_byte1_ || b1 > max_byte1_ || b2 < min_byte2_ || b2 > max_byte2_) return false;
  // Entries are stored row by row, by first byte. With both bytes running from 0x21 to 0x7E, code
  // 0x2221 is entry 1 * 94 + 0 = 94.
  const uint16_t index =
      encoding_[static_cast<size_t>(b1 - min_byte1_) * (max_byte2_ - min_byte2_ + 1) + (b2 - min_byte2_)];
  if (index == 0xFFFF) return false;
  const Glyph& g = glyphs_[index];
  for (int y = 0; y < g.ascent + g.descent; ++y) {
    // Aligns the glyph's baseline with the font's: with a font ascent of 10 and a glyph ascent of
    // 7, the top glyph row lands in cell row 3.
    const int cy = ascent_ - g.ascent + y;
    if (cy < 0 || cy >= cell_height) continue;
    for (int x = 0; x < g.right - g.left; ++x) {
      const int cx = g.left + x;
      if (cx < 0 || cx >= cell_width || cx >= 8 * row_bytes) continue;
      if (g.rows[static_cast<size_t>(y) * g.stride + x / 8] & (0x80 >> (x % 8))) {
        cell[cy * row_bytes + cx / 8] = static_cast<uint8_t>(cell[cy * row_bytes + cx / 8] | (0x80 >> (cx % 8)));
      }
    }
  }
  // True means that the font has the glyph, even if it is empty or was clipped away entirely.
  return true;
}

}  // namespace font_gen
