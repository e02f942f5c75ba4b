// Colour conversion helpers between frames and contiguous picture buffers,
// over libyuv: buffer sizes per picture type, the raw-type mapping, BGRA to
// I420 and back, extraction, dumps, mirrors, PSNR/SSIM and a few render-side
// routines. Stateless; any thread. Errors are results (-1, negative library
// results, false); nothing is logged.
#ifndef WEBRTC_COMMON_VIDEO_WEBRTC_LIBYUV_H_
#define WEBRTC_COMMON_VIDEO_WEBRTC_LIBYUV_H_

#include <cstdio>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/nv21_video_frame.h"

namespace webrtc {

enum VideoType : int32_t {
  kUnknown = 0,
  kI420 = 1,
  kIYUV = 2,
  kRGB24 = 3,
  kABGR = 4,
  kARGB = 5,  // B, G, R, A bytes in memory: the screen's BGRA pixels
  kARGB4444 = 6,
  kRGB565 = 7,
  kARGB1555 = 8,
  kYUY2 = 9,
  kYV12 = 10,
  kUYVY = 11,
  kMJPG = 12,
  kNV21 = 13,
  kNV12 = 14,
  kBGRA = 15
};

enum VideoRotationMode : int32_t { kRotateNone = 0, kRotate90 = 90, kRotate180 = 180, kRotate270 = 270 };

// True when the frame's three planes hold its I420 picture: every plane
// present, strides at least the row widths, sizes covering every row.
bool I420PlanesHoldPicture(const IRawVideoFrame& frame);

// Bytes of a contiguous picture; -1 for MJPG and unknown types.
int CalcBufferSize(VideoType type, int width, int height);
VideoType RawVideoTypeToCommonVideoVideoType(RawVideoType type);
// libyuv four-character code (little-endian); "any" for unknown types.
uint32_t ConvertVideoType(VideoType video_type);
int ConvertRotationMode(VideoRotationMode rotation);  // 0, 90, 180 or 270

int AlignInt(int value, int alignment);
void Calc16ByteAlignedStride(int width, int* stride_y, int* stride_uv);

// Converts a buffer of `src_video_type` into the frame's planes, with the
// frame's size as destination size (exchanged for 90 and 270 degrees): that
// much of the source is read from (crop_x, crop_y). The frame must already
// hold planes of its size; -1 when it does not, when that window does not lie
// inside the source picture, when it does not start on a whole pixel pair of
// packed 4:2:2 (an odd crop_x) or when `sample_size` is smaller than the
// source picture (packed 4:2:2 rows counted in whole pixel pairs). An MJPG
// sample converts only whole and top-down: the frame (before rotation) of
// the source's size, no crop; -1 otherwise, and when the sample does not
// decode to a picture of that size. Every failure is negative.
int ConvertToI420(VideoType src_video_type, const uint8_t* src_frame, int crop_x, int crop_y, int src_width,
                  int src_height, size_t sample_size, VideoRotationMode rotation, I420VideoFrame* dst_frame);
// Writes the frame into `dst_frame` as `dst_video_type`. Planar destinations
// are always written packed as CalcBufferSize counts them (Y rows of width
// bytes, then the chroma rows: ceil(width / 2) bytes of U and of V, or
// ceil(width / 2) whole pairs of NV12/NV21). `dst_sample_stride` is the row
// stride of packed-pixel destinations: 0 for rows of width x bytes per pixel,
// -1 when below that. `dst_frame` must hold CalcBufferSize bytes, with a
// stride (height - 1) x stride + CalcBufferSize(type, width, 1): nothing past
// the last row's picture is written. At an odd width the last row of packed
// 4:2:2 (every row, at the natural stride) ends on the last pixel's half
// pair: its Y and U (UYVY: U and Y).
int ConvertFromI420(const I420VideoFrame& src_frame, VideoType dst_video_type, int dst_sample_stride,
                    uint8_t* dst_frame);
// The same for a frame that holds V before U.
int ConvertFromYV12(const I420VideoFrame& src_frame, VideoType dst_video_type, int dst_sample_stride,
                    uint8_t* dst_frame);

// Packs the frame into `buffer`; returns the bytes written or -1.
int ExtractBuffer(const IRawVideoFrame& input_frame, size_t size, uint8_t* buffer);
int ExtractBufferI420(const I420VideoFrame& input_frame, size_t size, uint8_t* buffer);
// Y rows, then ceil(height / 2) chroma rows of ceil(width / 2) pairs.
int ExtractBufferNV21(const NV21VideoFrame& input_frame, size_t size, uint8_t* buffer);

// Writes an I420 frame's rows to `file`; 0, or -1.
int PrintI420VideoFrame(const IRawVideoFrame& frame, FILE* file);

int MirrorI420LeftRight(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame);
int MirrorI420UpDown(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame);

// YV12 (Y, V, U) to bottom-up 24-bit B, G, R rows.
bool YV12_to_RGB24(const uint8_t* src, uint8_t* dst, int width, int height, int y_size);
// Copies `rows` rows of `row_length` bytes in reverse order; false for a
// null buffer or a negative row length.
bool reversalRGB24(const uint8_t* src, uint8_t* dst, int row_length, int rows);

int SwapUV(uint8_t* buffer, int stride, int length, int rows);
int SwapUV2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int length, int rows);

// PSNR in dB capped at 48; -1 for bad input.
double I420PSNR(const IRawVideoFrame* ref_frame, const IRawVideoFrame* test_frame);
double I420PSNR(const uint8_t* ref_frame, const uint8_t* test_frame, int width, int height);
double I420SSIM(const I420VideoFrame* ref_frame, const I420VideoFrame* test_frame);
double I420SSIM(const uint8_t* ref_frame, const uint8_t* test_frame, int width, int height);

// A contiguous NV12 picture (Y rows, then its chroma rows) to packed RGB565;
// -1 for a null buffer, a width below 1 or a height of 0.
int ConvertNV12ToRGB565(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height);
// Packed 24-bit RGB to 32-bit ARGB rows `dst_stride` pixels apart (0: the width).
int ConvertRGB24ToARGB(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height, int dst_stride);

}  // namespace webrtc

#endif  // WEBRTC_COMMON_VIDEO_WEBRTC_LIBYUV_H_
