// Scaler for an interleaved chroma plane (NV12/NV21 second plane), added
// beside libyuv: both bytes of a pair are scaled as two channels with the
// arithmetic of libyuv's planar kernels. Widths count pairs; a row holds twice
// as many bytes. Filter modes are libyuv's (0 none, 1 linear, 2 bilinear,
// 3 box). A negative source height reads the source bottom-up.
//
// Stateless; callable from any thread. Only the box and bilinear paths
// allocate temporary rows.
#ifndef WEBRTC_LIBYUV_ADDITIONS_SCALE_UV_PAIRS_H_
#define WEBRTC_LIBYUV_ADDITIONS_SCALE_UV_PAIRS_H_

#include <cstdint>

namespace libyuv {

// 0, or -1 for a null plane or a size below 1 (source height 0).
int ScalePlaneNV21uv(const uint8_t* src_uv, int src_stride, int src_width, int src_height, uint8_t* dst_uv,
                     int dst_stride, int dst_width, int dst_height, int filter_mode);

// Row kernels, exposed for their tests. Lengths are output bytes (two per
// pair); strides reach the second source row.
namespace uv_pairs {
void ScaleRowDown2Linear_C_UV(const uint8_t* src, uint8_t* dst, int dst_bytes);
void ScaleRowDown2Box_C_UV(const uint8_t* src, int src_stride, uint8_t* dst, int dst_bytes);
void ScaleRowDown4Box_C_UV(const uint8_t* src, int src_stride, uint8_t* dst, int dst_bytes);
void ScaleRowDown34_C_UV(const uint8_t* src, uint8_t* dst, int dst_bytes);
void ScaleRowDown34_0_Box_C_UV(const uint8_t* src, int src_stride, uint8_t* dst, int dst_bytes);
void ScaleRowDown34_1_Box_C_UV(const uint8_t* src, int src_stride, uint8_t* dst, int dst_bytes);
}  // namespace uv_pairs

}  // namespace libyuv

#endif  // WEBRTC_LIBYUV_ADDITIONS_SCALE_UV_PAIRS_H_
