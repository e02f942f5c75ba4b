#include "webrtc/libyuv_additions/crop_pad.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace libyuv {
namespace {

inline int Half(int v) { return (v + 1) / 2; }
inline int EvenDown(int v) { return v & ~1; }

void CopyRows(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int bytes, int rows) {
  if (bytes < 1) return;
  for (int r = 0; r < rows; ++r, src += src_stride, dst += dst_stride) std::memcpy(dst, src, bytes);
}

// Where a plane of src_rows rows, each `bytes` picture bytes `src_stride`
// apart, goes in a destination plane `dst_bytes` picture bytes wide:
// letterbox (rows offset), pillarbox (bytes offset, centred by the two
// widths) or in place (equal products). Only the picture bytes of each source
// row are read and copied, never the padding behind them in a wider stride.
// The bytes and rows are bounded by the destination plane.
void Place(const uint8_t* src, int src_stride, int bytes, int src_rows, uint8_t* dst, int dst_stride, int dst_bytes,
           int dst_rows, int64_t keep_rows_product, int64_t keep_cols_product, bool even_margin) {
  int top = 0;
  int left = 0;
  if (keep_rows_product < keep_cols_product) {
    top = (dst_rows - src_rows) / 2;
  } else if (keep_cols_product < keep_rows_product) {
    left = (dst_bytes - bytes) / 2;
    if (even_margin) left = EvenDown(left);
  }
  top = std::max(top, 0);
  left = std::max(left, 0);
  const int rows = std::min(src_rows, dst_rows - top);
  if (rows < 1 || left >= dst_stride) return;
  CopyRows(src, src_stride, dst + static_cast<int64_t>(top) * dst_stride + left, dst_stride,
           std::min(bytes, dst_stride - left), rows);
}

bool CropArgsOk(const void* a, const void* b, const void* c, const void* d, int sw, int sh, int dw, int dh) {
  // The crop window must lie inside the source.
  return a && b && c && d && sw > 0 && sh > 0 && dw >= 1 && dh >= 1 && dw <= sw && dh <= sh;
}

}  // namespace

void CropPlane(const uint8_t* src, int src_stride, int /*src_width*/, int /*src_height*/, uint8_t* dst,
               int dst_stride, int width, int height, int x, int y) {
  if (height < 1) return;
  CopyRows(src + static_cast<int64_t>(y) * src_stride + x, src_stride, dst, dst_stride, width, height);
}

int I420Crop(const uint8_t* src_y, int src_stride_y, const uint8_t* src_u, int src_stride_u,
             const uint8_t* src_v, int src_stride_v, int src_width, int src_height, uint8_t* dst_y,
             int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v, int dst_stride_v,
             int dst_width, int dst_height) {
  if (!CropArgsOk(src_y, src_u, src_v, dst_y, src_width, src_height, dst_width, dst_height) || !dst_u ||
      !dst_v) {
    return -1;
  }
  const int x = EvenDown((src_width - dst_width) >> 1);
  const int y = EvenDown((src_height - dst_height) >> 1);
  CropPlane(src_y, src_stride_y, src_width, src_height, dst_y, dst_stride_y, dst_width, dst_height, x, y);
  CropPlane(src_u, src_stride_u, Half(src_width), Half(src_height), dst_u, dst_stride_u, Half(dst_width),
            Half(dst_height), x / 2, y / 2);
  CropPlane(src_v, src_stride_v, Half(src_width), Half(src_height), dst_v, dst_stride_v, Half(dst_width),
            Half(dst_height), x / 2, y / 2);
  return 0;
}

int NV21Crop(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv,
             int src_width, int src_height, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv,
             int dst_stride_uv, int dst_width, int dst_height) {
  if (!CropArgsOk(src_y, src_uv, dst_y, dst_uv, src_width, src_height, dst_width, dst_height)) return -1;
  const int x = EvenDown((src_width - dst_width) >> 1);
  const int y = EvenDown((src_height - dst_height) >> 1);
  CropPlane(src_y, src_stride_y, src_width, src_height, dst_y, dst_stride_y, dst_width, dst_height, x, y);
  // Whole pairs: ceil(w/2) pairs per row, starting at an even byte. An odd
  // width whose stride equals it has no room for the last pair's second
  // byte: the copy stays inside both rows.
  const int bytes = std::min({2 * Half(dst_width), dst_stride_uv, src_stride_uv - x});
  CropPlane(src_uv, src_stride_uv, src_width, Half(src_height), dst_uv, dst_stride_uv, bytes, Half(dst_height), x,
            y / 2);
  return 0;
}

void PadPlane(const uint8_t* src, int src_row_length, int src_width, int src_height, uint8_t* dst,
              int dst_stride, int dst_width, int dst_height) {
  if (!src || !dst || src_height < 1 || dst_height < 1) return;
  Place(src, src_row_length, std::abs(src_width), src_height, dst, dst_stride, dst_width, dst_height,
        static_cast<int64_t>(src_height) * dst_width, static_cast<int64_t>(src_width) * dst_height, false);
}

int I420Pad(const uint8_t* src_y, int src_stride_y, const uint8_t* src_u, int src_stride_u,
            const uint8_t* src_v, int src_stride_v, int src_width, int src_height, uint8_t* dst_y,
            int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v, int dst_stride_v,
            int dst_width, int dst_height) {
  if (dst_width < 1 || dst_height < 1 || src_width == 0 || src_height == 0 || !src_y || !src_u || !src_v ||
      !dst_y || !dst_u || !dst_v) {
    return -1;
  }
  PadPlane(src_y, src_stride_y, src_width, src_height, dst_y, dst_stride_y, dst_width, dst_height);
  const int64_t keep_rows = static_cast<int64_t>(Half(src_height)) * Half(dst_width);
  const int64_t keep_cols = static_cast<int64_t>(Half(src_width)) * Half(dst_height);
  const int chroma_bytes = Half(std::abs(src_width));
  Place(src_u, src_stride_u, chroma_bytes, Half(src_height), dst_u, dst_stride_u, Half(dst_width), Half(dst_height),
        keep_rows, keep_cols, false);
  Place(src_v, src_stride_v, chroma_bytes, Half(src_height), dst_v, dst_stride_v, Half(dst_width), Half(dst_height),
        keep_rows, keep_cols, false);
  return 0;
}

int NV21Pad(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv,
            int src_width, int src_height, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv,
            int dst_stride_uv, int dst_width, int dst_height) {
  if (dst_width < 1 || dst_height < 1 || src_width == 0 || src_height == 0 || !src_y || !src_uv || !dst_y ||
      !dst_uv) {
    return -1;
  }
  PadPlane(src_y, src_stride_y, src_width, src_height, dst_y, dst_stride_y, dst_width, dst_height);
  // Letterbox when SW * ceil(DH/2) > DW * ceil(SH/2); margins keep pairs whole.
  const int64_t keep_rows = static_cast<int64_t>(dst_width) * Half(src_height);
  const int64_t keep_cols = static_cast<int64_t>(src_width) * Half(dst_height);
  // Whole pairs, as far as the source stride has room for them (an odd
  // width whose stride equals it ends half a pair early).
  const int pair_bytes = std::min(2 * Half(std::abs(src_width)), std::abs(src_stride_uv));
  Place(src_uv, src_stride_uv, pair_bytes, Half(src_height), dst_uv, dst_stride_uv, 2 * Half(dst_width),
        Half(dst_height), keep_rows, keep_cols, true);
  return 0;
}

}  // namespace libyuv
