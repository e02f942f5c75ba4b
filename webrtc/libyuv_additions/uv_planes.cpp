#include "webrtc/libyuv_additions/uv_planes.h"

#include <cstdlib>
#include <cstring>

#include "libyuv/planar_functions.h"

namespace libyuv {
namespace {

inline uint64_t SwapLanes64(uint64_t w) {
  return ((w & 0x00FF00FF00FF00FFull) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFull);
}
inline uint32_t SwapLanes32(uint32_t w) {
  return ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
}

}  // namespace

// Each kernel exchanges the bytes of every 16-bit lane; `length` is even.
// The out-of-place ones read each word (or the last pair) before writing
// it, so the in-place ones are they with one row as source and destination.

void SwapUV2_Q8_C(const uint8_t* src, uint8_t* dst, int length) {
  for (int i = 0; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, src + i, 8);
    w = SwapLanes64(w);
    std::memcpy(dst + i, &w, 8);
  }
}

void SwapUV2_Q4_C(const uint8_t* src, uint8_t* dst, int length) {
  int i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t w;
    std::memcpy(&w, src + i, 4);
    w = SwapLanes32(w);
    std::memcpy(dst + i, &w, 4);
  }
  if (i + 2 <= length) {
    const uint8_t a = src[i];
    dst[i] = src[i + 1];
    dst[i + 1] = a;
  }
}

void SwapUV_Q8_C(uint8_t* row, int length) { SwapUV2_Q8_C(row, row, length); }

void SwapUV_Q4_C(uint8_t* row, int length) { SwapUV2_Q4_C(row, row, length); }

// One kernel per call, by the row length.
int SwapUV(uint8_t* plane, int stride, int length, int rows) {
  if (plane == nullptr || length < 1 || rows < 1) return -1;
  void (*kernel)(uint8_t*, int) = length % 8 == 0 ? SwapUV_Q8_C : SwapUV_Q4_C;
  for (int r = 0; r < rows; ++r, plane += stride) kernel(plane, length);
  return 0;
}

int SwapUV2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int length, int rows) {
  if (src == nullptr || dst == nullptr || length < 1 || rows < 1) return -1;
  void (*kernel)(const uint8_t*, uint8_t*, int) = length % 8 == 0 ? SwapUV2_Q8_C : SwapUV2_Q4_C;
  for (int r = 0; r < rows; ++r, src += src_stride, dst += dst_stride) kernel(src, dst, length);
  return 0;
}

// libyuv's plane splitter and merger select the vector row routines by CPU
// feature, coalesce contiguous rows into one, and honour a negative height by
// writing the destination bottom-up: exactly the behaviour wanted here.
int X420ToI420Chroma(const uint8_t* src_uv, int src_stride_uv, uint8_t* dst_u, int dst_stride_u,
                     uint8_t* dst_v, int dst_stride_v, int width, int height) {
  if (width < 1 || height == 0 || src_uv == nullptr || dst_u == nullptr || dst_v == nullptr) return -1;
  const int pairs = (width + 1) / 2;
  const int rows = (std::abs(height) + 1) / 2;
  SplitUVPlane(src_uv, src_stride_uv, dst_u, dst_stride_u, dst_v, dst_stride_v, pairs,
               height < 0 ? -rows : rows);
  return 0;
}

int NV12ToI420Chroma(const uint8_t* src_uv, int src_stride_uv, uint8_t* dst_u, int dst_stride_u,
                     uint8_t* dst_v, int dst_stride_v, int width, int height) {
  return X420ToI420Chroma(src_uv, src_stride_uv, dst_u, dst_stride_u, dst_v, dst_stride_v, width, height);
}

int NV21ToI420Chroma(const uint8_t* src_vu, int src_stride_vu, uint8_t* dst_u, int dst_stride_u,
                     uint8_t* dst_v, int dst_stride_v, int width, int height) {
  return X420ToI420Chroma(src_vu, src_stride_vu, dst_v, dst_stride_v, dst_u, dst_stride_u, width, height);
}

int I420ToNV12Chroma(const uint8_t* src_u, int src_stride_u, const uint8_t* src_v, int src_stride_v,
                     uint8_t* dst_uv, int dst_stride_uv, int width, int height) {
  if (width < 1 || height == 0 || src_u == nullptr || src_v == nullptr || dst_uv == nullptr) return -1;
  const int pairs = (width + 1) / 2;
  const int rows = (std::abs(height) + 1) / 2;
  MergeUVPlane(src_u, src_stride_u, src_v, src_stride_v, dst_uv, dst_stride_uv, pairs,
               height < 0 ? -rows : rows);
  return 0;
}

int I420ToNV21Chroma(const uint8_t* src_u, int src_stride_u, const uint8_t* src_v, int src_stride_v,
                     uint8_t* dst_vu, int dst_stride_vu, int width, int height) {
  return I420ToNV12Chroma(src_v, src_stride_v, src_u, src_stride_u, dst_vu, dst_stride_vu, width, height);
}

}  // namespace libyuv
