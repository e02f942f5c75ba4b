// Interleaved-chroma routines added beside libyuv: exchange of the two bytes of
// every chroma pair (NV12 <-> NV21), and split/merge between an interleaved
// chroma plane and two planar ones.
//
// Stateless, allocation-free, callable from any thread. Results: 0 or -1.
// Widths and heights are those of the picture (W x H); an interleaved chroma
// row holds ceil(W/2) pairs and the plane ceil(H/2) rows. A negative height
// writes the destination bottom-up.
#ifndef WEBRTC_LIBYUV_ADDITIONS_UV_PLANES_H_
#define WEBRTC_LIBYUV_ADDITIONS_UV_PLANES_H_

#include <cstdint>

namespace libyuv {

// Exchanges the bytes of every pair in place, `rows` rows of `length` bytes.
int SwapUV(uint8_t* plane, int stride, int length, int rows);
// Same, out of place.
int SwapUV2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int length, int rows);

// The row kernels of the two above, one chosen per call: the _Q8_ ones for a
// length that is a multiple of 8 (64-bit words), the _Q4_ ones for any other
// even length (32-bit words, then the one pair left over).
void SwapUV_Q8_C(uint8_t* row, int length);
void SwapUV_Q4_C(uint8_t* row, int length);
void SwapUV2_Q8_C(const uint8_t* src, uint8_t* dst, int length);
void SwapUV2_Q4_C(const uint8_t* src, uint8_t* dst, int length);

// Interleaved pairs -> U (first byte) and V (second byte).
int X420ToI420Chroma(const uint8_t* src_uv, int src_stride_uv, uint8_t* dst_u, int dst_stride_u,
                     uint8_t* dst_v, int dst_stride_v, int width, int height);
int NV12ToI420Chroma(const uint8_t* src_uv, int src_stride_uv, uint8_t* dst_u, int dst_stride_u,
                     uint8_t* dst_v, int dst_stride_v, int width, int height);
// First byte of each pair to V, second to U.
int NV21ToI420Chroma(const uint8_t* src_vu, int src_stride_vu, uint8_t* dst_u, int dst_stride_u,
                     uint8_t* dst_v, int dst_stride_v, int width, int height);

// U and V planes -> interleaved pairs, U byte first (NV12) or V first (NV21).
int I420ToNV12Chroma(const uint8_t* src_u, int src_stride_u, const uint8_t* src_v, int src_stride_v,
                     uint8_t* dst_uv, int dst_stride_uv, int width, int height);
int I420ToNV21Chroma(const uint8_t* src_u, int src_stride_u, const uint8_t* src_v, int src_stride_v,
                     uint8_t* dst_vu, int dst_stride_vu, int width, int height);

}  // namespace libyuv

#endif  // WEBRTC_LIBYUV_ADDITIONS_UV_PLANES_H_
