/*
 * Resizes a plane of interleaved two-byte pairs, treating the two bytes as separate channels that
 * are not mixed. ScalePlaneNV21uv checks the arguments, lets libyuv reduce the filter mode, turns
 * a negative height into a negative stride, then picks a plane routine, testing the special sizes
 * before the general ones. The plane routines walk the output rows and hand each one to a row
 * kernel. Outside the fixed 1/2, 1/4 and 3/4 ratios, positions are 16.16 fixed point: the high
 * part names a pair or row, the low 16 bits give the blend weight. No state outlives a call.
 */
#include "webrtc/libyuv_additions/scale_uv_pairs.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "libyuv/row.h"
#include "libyuv/scale.h"
#include "libyuv/scale_row.h"

namespace libyuv {
namespace uv_pairs {

// Each output byte position keeps its channel: U at even, V at odd bytes.

void ScaleRowDown2Linear_C_UV(const uint8_t* src, uint8_t* dst, int dst_bytes) {
  for (int i = 0; i < dst_bytes; i += 2) {
    const uint8_t* s = src + 2 * i;  // two source pairs per output pair
    dst[i] = static_cast<uint8_t>((s[0] + s[2] + 1) >> 1);
    dst[i + 1] = static_cast<uint8_t>((s[1] + s[3] + 1) >> 1);
  }
}

void ScaleRowDown2Box_C_UV(const uint8_t* src, int src_stride, uint8_t* dst, int dst_bytes) {
  // The stride is signed, so for a bottom-up source the second row lies before the first in
  // memory.
  const uint8_t* t = src + src_stride;
  for (int i = 0; i < dst_bytes; i += 2) {
    const uint8_t* s = src + 2 * i;
    const uint8_t* u = t + 2 * i;
    for (int c = 0; c < 2; ++c) dst[i + c] = static_cast<uint8_t>((s[c] + s[c + 2] + u[c] + u[c + 2] + 2) >> 2);
  }
}

void ScaleRowDown4Box_C_UV(const uint8_t* src, int src_stride, uint8_t* dst, int dst_bytes) {
  for (int i = 0; i < dst_bytes; i += 2) {
    for (int c = 0; c < 2; ++c) {
      int sum = 0;
      for (int r = 0; r < 4; ++r) {
        // Rows are reached by multiplying the stride, so a stride of 0 reads one row four times.
        // The sum of 16 is then four times the horizontal sum, and the result is the rounded
        // average of four pairs in that row.
        const uint8_t* s = src + r * src_stride + 4 * i + c;
        sum += s[0] + s[2] + s[4] + s[6];
      }
      dst[i + c] = static_cast<uint8_t>((sum + 8) >> 4);
    }
  }
}

void ScaleRowDown34_C_UV(const uint8_t* src, uint8_t* dst, int dst_bytes) {
  // Each pass writes six bytes, so dst_bytes must be a multiple of 6 or the last pass runs past
  // it. The third source pair of each four is dropped.
  for (int i = 0; i < dst_bytes; i += 6, src += 8) {  // 3 output pairs per 4 source pairs
    for (int c = 0; c < 2; ++c) {
      dst[i + c] = src[0 + c];
      dst[i + 2 + c] = src[2 + c];
      dst[i + 4 + c] = src[6 + c];
    }
  }
}

namespace {
// The 3/4 horizontal step of one channel: four samples to three.
inline void Down34Horizontal(const uint8_t* s, int c, int out[3]) {
  const int s0 = s[0 + c], s1 = s[2 + c], s2 = s[4 + c], s3 = s[6 + c];
  // The outer outputs lean 3:1 towards the outer samples and the middle one averages the inner
  // two. Samples 0, 40, 80, 120 give 10, 60, 110.
  out[0] = (s0 * 3 + s1 + 2) >> 2;
  out[1] = (s1 + s2 + 1) >> 1;
  out[2] = (s2 + s3 * 3 + 2) >> 2;
}

// 3/4 both ways: each row steps horizontally, then the two rows blend as
// (top * top_weight + bottom) >> shift, rounded; 1 << shift == top_weight + 1.
inline void Down34Box(const uint8_t* src, int src_stride, uint8_t* dst, int dst_bytes, int top_weight, int shift) {
  const uint8_t* t = src + src_stride;
  const int round = 1 << (shift - 1);
  for (int i = 0; i < dst_bytes; i += 6, src += 8, t += 8) {
    for (int c = 0; c < 2; ++c) {
      int a[3], b[3];
      Down34Horizontal(src, c, a);
      Down34Horizontal(t, c, b);
      for (int k = 0; k < 3; ++k) {
        // Because the weights add up to 1 << shift, the result stays within 0 to 255. With weight
        // 3 and shift 2, a = 10 and b = 50 give (30 + 50 + 2) >> 2 = 20.
        dst[i + 2 * k + c] = static_cast<uint8_t>((a[k] * top_weight + b[k] + round) >> shift);
      }
    }
  }
}
}  // namespace

// Weights the row at src 3:1 over the row one stride away. A negative stride mirrors this,
// favouring the lower of two rows.
void ScaleRowDown34_0_Box_C_UV(const uint8_t* src, int src_stride, uint8_t* dst, int dst_bytes) {
  Down34Box(src, src_stride, dst, dst_bytes, 3, 2);
}

// Weights both rows equally, for an output row midway between them.
void ScaleRowDown34_1_Box_C_UV(const uint8_t* src, int src_stride, uint8_t* dst, int dst_bytes) {
  Down34Box(src, src_stride, dst, dst_bytes, 1, 1);
}

}  // namespace uv_pairs

namespace {

using namespace uv_pairs;  // NOLINT

// Keeps box sizes at one or more, so the divisions that use them cannot divide by zero.
inline int Min1(int v) { return v < 1 ? 1 : v; }

// Point sampling of pairs at x >> 16.
void ScaleCols_C_UV(uint8_t* dst, const uint8_t* src, int dst_width, int x, int dx) {
  for (int j = 0; j < dst_width; ++j, x += dx) {
    const int xi = x >> 16;
    dst[2 * j] = src[2 * xi];
    dst[2 * j + 1] = src[2 * xi + 1];
  }
}

void ScaleColsUp2_C_UV(uint8_t* dst, const uint8_t* src, int dst_width) {
  for (int j = 0; j + 1 < dst_width; j += 2, src += 2) {
    dst[2 * j] = dst[2 * j + 2] = src[0];
    dst[2 * j + 1] = dst[2 * j + 3] = src[1];
  }
  // The loop writes pairs two at a time, so an odd width leaves one last pair, taken from the next
  // source pair.
  if (dst_width & 1) {
    dst[2 * (dst_width - 1)] = src[0];
    dst[2 * (dst_width - 1) + 1] = src[1];
  }
}

// Horizontal blend of neighbouring pairs; the pair after the last one is
// never read (its weight is 0 there).
template <typename Pos>
void ScaleFilterColsUV(uint8_t* dst, const uint8_t* src, int src_width, int dst_width, Pos x, Pos dx) {
  for (int j = 0; j < dst_width; ++j, x += dx) {
    const int64_t xi = static_cast<int64_t>(x >> 16);
    const int f = static_cast<int>(x & 0xFFFF);
    // At the last source pair both samples become that same pair, so the blend returns it
    // unchanged whatever the fraction is.
    const int64_t xn = xi + 1 < src_width ? xi + 1 : xi;
    for (int c = 0; c < 2; ++c) {
      const int a = src[2 * xi + c];
      const int b = src[2 * xn + c];
      // The shift drops the fraction without rounding, downwards for a negative difference too: a
      // = 10, b = 5 and f = 0x8000 give 10 - 3 = 7. The product stays below 2^24, so int is wide
      // enough.
      dst[2 * j + c] = static_cast<uint8_t>(a + (((b - a) * f) >> 16));
    }
  }
}

void ScaleFilterCols_C_UV(uint8_t* dst, const uint8_t* src, int src_width, int dst_width, int x, int dx) {
  ScaleFilterColsUV<int>(dst, src, src_width, dst_width, x, dx);
}
void ScaleFilterCols64_C_UV(uint8_t* dst, const uint8_t* src, int src_width, int dst_width, int x32, int dx) {
  ScaleFilterColsUV<int64_t>(dst, src, src_width, dst_width, x32, dx);
}

void FilterCols(uint8_t* dst, const uint8_t* src, int src_width, int dst_width, int x, int dx) {
  // Pair 32768 is 2^31 in 16.16, which no longer fits an int, so wide sources step their position
  // in 64 bits.
  if (src_width >= 32768) {
    ScaleFilterCols64_C_UV(dst, src, src_width, dst_width, x, dx);
  } else {
    ScaleFilterCols_C_UV(dst, src, src_width, dst_width, x, dx);
  }
}

// Sums rows of bytes into a 16-bit row (libyuv no longer exports its own).
void ScaleAddRows_C(const uint8_t* src, int src_stride, uint16_t* dst, int bytes, int rows) {
  // The sums accumulate, so the row must be cleared for each new box. A 16-bit cell holds at most
  // 257 rows of 255, which is exactly 65535.
  std::memset(dst, 0, sizeof(uint16_t) * static_cast<size_t>(bytes));
  for (int r = 0; r < rows; ++r, src += src_stride)
    for (int i = 0; i < bytes; ++i) dst[i] = static_cast<uint16_t>(dst[i] + src[i]);
}

void ScaleAddCols1_C_UV(int dst_width, int box_height, int x, int dx, const uint16_t* src, uint8_t* dst) {
  const int box_width = Min1(dx >> 16);
  // The division by the box area becomes a multiplication by a truncated reciprocal. A 3 x 4 box
  // uses 65536 / 12 = 5461, so twelve samples of 200 give (2400 * 5461) >> 16 = 199. The product
  // cannot exceed 255 * 65536, so it fits an int and the result fits a byte.
  const int scale = 65536 / (box_width * box_height);
  x >>= 16;
  for (int j = 0; j < dst_width; ++j, x += box_width) {
    for (int c = 0; c < 2; ++c) {
      int sum = 0;
      for (int k = 0; k < box_width; ++k) sum += src[2 * (x + k) + c];
      dst[2 * j + c] = static_cast<uint8_t>((sum * scale) >> 16);
    }
  }
}

void ScaleAddCols2_C_UV(int dst_width, int box_height, int x, int dx, const uint16_t* src, uint8_t* dst) {
  const int min_box_width = dx >> 16;
  // With a fractional step the boxes are min_box_width or one pair wider, so one reciprocal is
  // prepared for each. A step of 3.2 gives boxes of 3 and 4 pairs.
  const int scale[2] = {65536 / (Min1(min_box_width) * box_height), 65536 / (Min1(min_box_width + 1) * box_height)};
  for (int j = 0; j < dst_width; ++j) {
    const int ix = x >> 16;
    x += dx;
    // The width is the distance between the whole parts of two successive positions, so
    // neighbouring boxes meet without gap or overlap as long as the step is at least one pair.
    const int box_width = Min1((x >> 16) - ix);
    // The low bit of the difference picks the entry: 0 for the narrower box, 1 for the wider. For
    // steps below one pair both entries stand for width 1.
    const int factor = scale[(box_width - min_box_width) & 1];
    for (int c = 0; c < 2; ++c) {
      int sum = 0;
      for (int k = 0; k < box_width; ++k) sum += src[2 * (ix + k) + c];
      dst[2 * j + c] = static_cast<uint8_t>((sum * factor) >> 16);
    }
  }
}

void ScalePlaneVertical_UV(int src_height, int dst_width, int dst_height, int src_stride, int dst_stride,
                           const uint8_t* src, uint8_t* dst, int y, int dy, bool filtering) {
  // Stops just short of the last row, so the whole part is at most src_height - 2 and the row
  // below it, which the blend reads, exists. With a single row the position stays 0 and the
  // fraction is 0.
  const int max_y = src_height > 1 ? ((src_height - 1) << 16) - 1 : 0;
  for (int j = 0; j < dst_height; ++j, dst += dst_stride, y += dy) {
    if (y > max_y) y = max_y;
    const int yi = y >> 16;
    const int yf = filtering ? ((y >> 8) & 255) : 0;
    // A vertical blend combines bytes of the same column, so the pairs can be passed as 2 *
    // dst_width plain bytes.
    InterpolateRow_C(dst, src + static_cast<int64_t>(yi) * src_stride, src_stride, 2 * dst_width, yf);
  }
}

void ScalePlaneDown2_UV(int dst_width, int dst_height, int src_stride, int dst_stride, const uint8_t* src,
                        uint8_t* dst, int filtering) {
  if (filtering == kFilterNone) src += src_stride;  // the second row of each two
  for (int j = 0; j < dst_height; ++j, src += 2 * static_cast<int64_t>(src_stride), dst += dst_stride) {
    if (filtering == kFilterNone) {
      for (int i = 0; i < dst_width; ++i) {
        // Point sampling takes the second pair of each two, in keeping with the second row chosen
        // above.
        dst[2 * i] = src[4 * i + 2];
        dst[2 * i + 1] = src[4 * i + 3];
      }
    } else if (filtering == kFilterLinear) {
      ScaleRowDown2Linear_C_UV(src, dst, 2 * dst_width);
    } else {
      // Bilinear and box share this kernel, since at exactly half size both average the same 2 x 2
      // pairs.
      ScaleRowDown2Box_C_UV(src, src_stride, dst, 2 * dst_width);
    }
  }
}

void ScalePlaneDown4_UV(int dst_width, int dst_height, int src_stride, int dst_stride, const uint8_t* src,
                        uint8_t* dst, int filtering) {
  if (filtering == kFilterNone) src += 2 * static_cast<int64_t>(src_stride);  // the third row of each four
  // A zero stride makes the 4 x 4 kernel reread one row, which turns it into the horizontal
  // average that linear filtering needs.
  const int row_stride = filtering == kFilterLinear ? 0 : src_stride;
  for (int j = 0; j < dst_height; ++j, src += 4 * static_cast<int64_t>(src_stride), dst += dst_stride) {
    if (filtering == kFilterNone) {
      for (int i = 0; i < dst_width; ++i) {
        // The third pair of each four, matching the choice of the third row.
        dst[2 * i] = src[8 * i + 4];
        dst[2 * i + 1] = src[8 * i + 5];
      }
    } else {
      ScaleRowDown4Box_C_UV(src, row_stride, dst, 2 * dst_width);
    }
  }
}

void ScalePlaneDown34_UV(int dst_width, int dst_height, int src_stride, int dst_stride, const uint8_t* src,
                         uint8_t* dst, int filtering) {
  const bool point = filtering == kFilterNone || dst_height % 3 == 0;
  const int bytes = 2 * dst_width;
  // Four source rows become three output rows per pass. The caller's exact 3/4 test makes
  // dst_height a multiple of 3, so no rows are left over.
  for (int j = 0; j + 2 < dst_height; j += 3) {
    if (point) {
      ScaleRowDown34_C_UV(src, dst, bytes);
      ScaleRowDown34_C_UV(src + src_stride, dst + dst_stride, bytes);
      // Source row 2 of each four is skipped, just as the row kernel skips pair 2.
      ScaleRowDown34_C_UV(src + 3 * static_cast<int64_t>(src_stride), dst + 2 * dst_stride, bytes);
    } else {
      ScaleRowDown34_0_Box_C_UV(src, src_stride, dst, bytes);
      ScaleRowDown34_1_Box_C_UV(src + src_stride, src_stride, dst + dst_stride, bytes);
      ScaleRowDown34_0_Box_C_UV(src + 3 * static_cast<int64_t>(src_stride), -src_stride, dst + 2 * dst_stride,
                                bytes);
    }
    src += 4 * static_cast<int64_t>(src_stride);
    dst += 3 * static_cast<int64_t>(dst_stride);
  }
}

// Average of whole boxes, for widths that are not a multiple of 16.
void ScalePlaneBoxSimple_UV(int src_width, int src_height, int dst_width, int dst_height, int src_stride,
                            int dst_stride, const uint8_t* src, uint8_t* dst, int dx, int dy) {
  const int max_y = src_height << 16;
  int y = 0;
  for (int j = 0; j < dst_height; ++j, dst += dst_stride) {
    const int iy = y >> 16;
    y += dy;
    if (y > max_y) y = max_y;
    const int box_height = (y >> 16) - iy;
    int x = 0;
    for (int i = 0; i < dst_width; ++i) {
      const int ix = x >> 16;
      x += dx;
      int box_width = (x >> 16) - ix;
      // Cuts the last box at the right edge, so it does not read past the row; the divisor below
      // uses the reduced width.
      if (ix + box_width > src_width) box_width = src_width - ix;
      for (int c = 0; c < 2; ++c) {
        // An empty box has nothing to average and would divide by zero, so it writes 0.
        if (box_width <= 0 || box_height <= 0) {
          dst[2 * i + c] = 0;
          continue;
        }
        int sum = 0;
        for (int r = 0; r < box_height; ++r)
          for (int k = 0; k < box_width; ++k) sum += src[static_cast<int64_t>(iy + r) * src_stride + 2 * (ix + k) + c];
        // This is a true division, so twelve samples of 200 give exactly 200, where the reciprocal
        // in ScaleAddCols1_C_UV gives 199.
        dst[2 * i + c] = static_cast<uint8_t>(sum / (box_width * box_height));
      }
    }
  }
}

void ScalePlaneBox_UV(int src_width, int src_height, int dst_width, int dst_height, int src_stride, int dst_stride,
                      const uint8_t* src, uint8_t* dst) {
  int x = 0, y = 0, dx = 0, dy = 0;
  ScaleSlope(src_width, src_height, dst_width, dst_height, kFilterBox, &x, &y, &dx, &dy);
  // The two ways round differently, so moving this split changes output bytes.
  if (src_width % 16 != 0) {
    ScalePlaneBoxSimple_UV(src_width, src_height, dst_width, dst_height, src_stride, dst_stride, src, dst, dx, dy);
    return;
  }
  const int max_y = src_height << 16;
  std::vector<uint16_t> row(static_cast<size_t>(2 * src_width));
  for (int j = 0; j < dst_height; ++j, dst += dst_stride) {
    const int iy = y >> 16;
    y += dy;
    if (y > max_y) y = max_y;
    const int box_height = Min1((y >> 16) - iy);
    ScaleAddRows_C(src + static_cast<int64_t>(iy) * src_stride, src_stride, row.data(), 2 * src_width, box_height);
    // A whole step gives every box the same width and needs one reciprocal; a fractional step
    // needs the two-width version.
    if (dx & 0xFFFF) {
      ScaleAddCols2_C_UV(dst_width, box_height, x, dx, row.data(), dst);
    } else {
      ScaleAddCols1_C_UV(dst_width, box_height, x, dx, row.data(), dst);
    }
  }
}

void ScalePlaneBilinearDown_UV(int src_width, int src_height, int dst_width, int dst_height, int src_stride,
                               int dst_stride, const uint8_t* src, uint8_t* dst, int filtering) {
  int x = 0, y = 0, dx = 0, dy = 0;
  ScaleSlope(src_width, src_height, dst_width, dst_height, static_cast<FilterMode>(filtering), &x, &y, &dx, &dy);
  // The last row itself is allowed here: at this limit the fraction is 0, so InterpolateRow_C
  // copies the row and does not touch the one after it.
  const int max_y = (src_height - 1) << 16;
  std::vector<uint8_t> row(static_cast<size_t>(2 * src_width));
  if (y > max_y) y = max_y;
  for (int j = 0; j < dst_height; ++j, dst += dst_stride) {
    const uint8_t* line = src + static_cast<int64_t>(y >> 16) * src_stride;
    if (filtering == kFilterLinear) {
      FilterCols(dst, line, src_width, dst_width, x, dx);
    } else {
      // Rows are blended at source width first and then sampled across, so one scratch row is
      // enough.
      InterpolateRow_C(row.data(), line, src_stride, 2 * src_width, (y >> 8) & 255);
      FilterCols(dst, row.data(), src_width, dst_width, x, dx);
    }
    y += dy;
    if (y > max_y) y = max_y;
  }
}

void ScalePlaneBilinearUp_UV(int src_width, int src_height, int dst_width, int dst_height, int src_stride,
                             int dst_stride, const uint8_t* src, uint8_t* dst, int filtering) {
  int x = 0, y = 0, dx = 0, dy = 0;
  ScaleSlope(src_width, src_height, dst_width, dst_height, static_cast<FilterMode>(filtering), &x, &y, &dx, &dy);
  const int max_y = (src_height - 1) << 16;
  // Rounds the row size up to a multiple of 16 bytes: 5 output pairs take 10 bytes and get 16.
  const size_t row_bytes = static_cast<size_t>((2 * dst_width + 15) & ~15);
  std::vector<uint8_t> rows(2 * row_bytes);
  uint8_t* top = rows.data();
  uint8_t* bottom = rows.data() + row_bytes;
  // -1 means that neither scratch row has been filled yet.
  int top_index = -1;
  auto filtered = [&](uint8_t* out, int index) {
    FilterCols(out, src + static_cast<int64_t>(index) * src_stride, src_width, dst_width, x, dx);
  };
  if (y > max_y) y = max_y;
  for (int j = 0; j < dst_height; ++j, dst += dst_stride) {
    if (y > max_y) y = max_y;
    const int yi = y >> 16;
    if (yi != top_index) {
      // Below the last source row there is nothing to blend with, so that row is used twice.
      const int next = yi + 1 < src_height ? yi + 1 : yi;
      // Moving down one row makes the old bottom row the new top, which saves a horizontal pass.
      // The check for top_index >= 0 matters at the start, where row 0 equals -1 + 1 and would
      // swap in rows that are still empty.
      if (yi == top_index + 1 && top_index >= 0) {
        std::swap(top, bottom);  // the old second row is the new first
      } else {
        filtered(top, yi);
      }
      // Linear mode needs this row as well, because the next swap turns it into the top row.
      filtered(bottom, next);
      top_index = yi;
    }
    const int yf = filtering == kFilterLinear ? 0 : ((y >> 8) & 255);
    // After a swap bottom may lie before top in memory; the difference is then negative and still
    // leads from one to the other.
    InterpolateRow_C(dst, top, bottom - top, 2 * dst_width, yf);
    y += dy;
  }
}

void ScalePlaneSimple_UV(int src_width, int src_height, int dst_width, int dst_height, int src_stride,
                         int dst_stride, const uint8_t* src, uint8_t* dst) {
  int x = 0, y = 0, dx = 0, dy = 0;
  ScaleSlope(src_width, src_height, dst_width, dst_height, kFilterNone, &x, &y, &dx, &dy);
  // For exact doubling the step is half a pair, so a start below 0x8000 hits each source pair
  // twice: from 0.25 the positions are 0.25, 0.75, 1.25, 1.75. Plain duplication gives the same
  // result.
  const bool up2 = dst_width == 2 * src_width && x < 0x8000;
  for (int j = 0; j < dst_height; ++j, dst += dst_stride, y += dy) {
    const uint8_t* line = src + static_cast<int64_t>(y >> 16) * src_stride;
    if (up2) {
      ScaleColsUp2_C_UV(dst, line, dst_width);
    } else {
      ScaleCols_C_UV(dst, line, dst_width, x, dx);
    }
  }
}

}  // namespace

int ScalePlaneNV21uv(const uint8_t* src_uv, int src_stride, int src_width, int src_height, uint8_t* dst_uv,
                     int dst_stride, int dst_width, int dst_height, int filter_mode) {
  if (src_uv == nullptr || dst_uv == nullptr || src_width < 1 || src_height == 0 || dst_width < 1 ||
      dst_height < 1 || filter_mode < kFilterNone || filter_mode > kFilterBox) {
    return -1;
  }
  // Every choice below must use the reduced mode, not filter_mode, which may ask for more than
  // these sizes need.
  const int filtering = ScaleFilterReduce(src_width, src_height, dst_width, dst_height,
                                          static_cast<FilterMode>(filter_mode));
  if (src_height < 0) {
    // Starts at the last row and steps backwards. With 8 rows and a stride of 32 the start moves
    // by 224 bytes and the stride becomes -32, so the routines below need no special case.
    src_height = -src_height;
    src_uv += static_cast<int64_t>(src_height - 1) * src_stride;
    src_stride = -src_stride;
  }
  // Its own size: a copy (upside down for a negative source height). The
  // vertical path below would take the last row from the one above it.
  if (dst_width == src_width && dst_height == src_height) {
    for (int j = 0; j < dst_height; ++j) {
      std::memcpy(dst_uv + static_cast<int64_t>(j) * dst_stride, src_uv + static_cast<int64_t>(j) * src_stride,
                  static_cast<size_t>(2 * dst_width));
    }
    return 0;
  }
  // Positions start at 0 here rather than at a centred offset, so 8 rows to 4 takes rows 0, 2, 4
  // and 6.
  if (dst_width == src_width) {
    ScalePlaneVertical_UV(src_height, dst_width, dst_height, src_stride, dst_stride, src_uv, dst_uv, 0,
                          FixedDiv_C(src_height, dst_height), filtering != kFilterNone);
    return 0;
  }
  if (dst_width <= src_width && dst_height <= src_height) {
    // Cross-multiplying tests the ratio without losing a remainder: 64 to 48 passes because 4 * 48
    // = 3 * 64.
    if (4 * dst_width == 3 * src_width && 4 * dst_height == 3 * src_height) {
      ScalePlaneDown34_UV(dst_width, dst_height, src_stride, dst_stride, src_uv, dst_uv, filtering);
      return 0;
    }
    if (2 * dst_width == src_width && 2 * dst_height == src_height) {
      ScalePlaneDown2_UV(dst_width, dst_height, src_stride, dst_stride, src_uv, dst_uv, filtering);
      return 0;
    }
    // Bilinear is left to the general path, because the 1/4 kernel averages whole blocks of pairs.
    if (4 * dst_width == src_width && 4 * dst_height == src_height && filtering != kFilterBilinear) {
      ScalePlaneDown4_UV(dst_width, dst_height, src_stride, dst_stride, src_uv, dst_uv, filtering);
      return 0;
    }
  }
  if (filtering == kFilterBox && 2 * dst_height < src_height) {
    ScalePlaneBox_UV(src_width, src_height, dst_width, dst_height, src_stride, dst_stride, src_uv, dst_uv);
    return 0;
  }
  // Height alone decides between the two bilinear routines, so a wider but not taller output goes
  // to the one below.
  if (filtering != kFilterNone && dst_height > src_height) {
    ScalePlaneBilinearUp_UV(src_width, src_height, dst_width, dst_height, src_stride, dst_stride, src_uv, dst_uv,
                            filtering);
    return 0;
  }
  if (filtering != kFilterNone) {
    ScalePlaneBilinearDown_UV(src_width, src_height, dst_width, dst_height, src_stride, dst_stride, src_uv, dst_uv,
                              filtering);
    return 0;
  }
  ScalePlaneSimple_UV(src_width, src_height, dst_width, dst_height, src_stride, dst_stride, src_uv, dst_uv);
  return 0;
}

}  // namespace libyuv
