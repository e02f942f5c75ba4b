// Centred crop and centred placement ("pad") of planar and interleaved-chroma
// pictures, added beside libyuv.
//
// Stateless, allocation-free, callable from any thread. The pad routines write
// only the placed picture: the caller fills the destination first (black).
// Where the source and destination aspect products are equal (the same size in
// practice) the picture is copied with zero margins, so a pad never leaves an
// empty frame behind.
#ifndef WEBRTC_LIBYUV_ADDITIONS_CROP_PAD_H_
#define WEBRTC_LIBYUV_ADDITIONS_CROP_PAD_H_

#include <cstdint>

namespace libyuv {

// Copies `height` rows of `width` bytes starting at column x of row y.
void CropPlane(const uint8_t* src, int src_stride, int src_width, int src_height, uint8_t* dst,
               int dst_stride, int width, int height, int x, int y);

// Centred crop of an I420 picture to dst_width x dst_height (both no larger
// than the source). 0, or -1 for bad arguments.
int I420Crop(const uint8_t* src_y, int src_stride_y, const uint8_t* src_u, int src_stride_u,
             const uint8_t* src_v, int src_stride_v, int src_width, int src_height, uint8_t* dst_y,
             int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v, int dst_stride_v,
             int dst_width, int dst_height);
// Same for a Y plane plus an interleaved chroma plane (NV12 or NV21).
int NV21Crop(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv,
             int src_width, int src_height, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv,
             int dst_stride_uv, int dst_width, int dst_height);

// Places one plane centred: letterbox when the source is relatively wider,
// pillarbox when narrower, the margin then half the difference of the two
// widths. `src_row_length` is the source stride: rows are that far apart,
// and only the picture's `src_width` bytes of each are read and copied
// (never more than the destination row holds), so a plane may end right
// after its last row's picture bytes and a wider stride's padding never
// reaches the picture. The pad routines below read their planes the same
// way (NV chroma: whole pairs, as far as the source stride has room).
void PadPlane(const uint8_t* src, int src_row_length, int src_width, int src_height, uint8_t* dst,
              int dst_stride, int dst_width, int dst_height);

int I420Pad(const uint8_t* src_y, int src_stride_y, const uint8_t* src_u, int src_stride_u,
            const uint8_t* src_v, int src_stride_v, int src_width, int src_height, uint8_t* dst_y,
            int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v, int dst_stride_v,
            int dst_width, int dst_height);
int NV21Pad(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv,
            int src_width, int src_height, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv,
            int dst_stride_uv, int dst_width, int dst_height);

}  // namespace libyuv

#endif  // WEBRTC_LIBYUV_ADDITIONS_CROP_PAD_H_
