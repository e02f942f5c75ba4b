#include "webrtc/common_video/webrtc_libyuv.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "libyuv.h"
#include "webrtc/libyuv_additions/uv_planes.h"

namespace webrtc {

namespace {

const double kPsnrCap = 48.0;

bool IsPlanar(VideoType type) {
  return type == kI420 || type == kIYUV || type == kYV12 || type == kNV12 || type == kNV21;
}

// Two pixels share one U and one V sample.
bool IsPacked422(VideoType type) { return type == kYUY2 || type == kUYVY; }

// Packs `rows` rows of `row_bytes` bytes, read `src_stride` apart; one copy
// when they already lie back to back.
void CopyRows(const uint8_t* src, int src_stride, uint8_t* dst, int row_bytes, int rows) {
  if (src_stride == row_bytes) {
    memcpy(dst, src, static_cast<size_t>(row_bytes) * rows);
    return;
  }
  for (int r = 0; r < rows; ++r) memcpy(dst + static_cast<size_t>(r) * row_bytes, src + static_cast<size_t>(r) * src_stride, row_bytes);
}

// Bytes of a contiguous picture, in 64 bits. With `whole_pairs` the packed
// 4:2:2 types keep whole pixel pairs, as libyuv's conversions read their
// rows, so an odd width rounds up. -1 where the library checks the length
// itself (MJPG) or the type is unknown.
int64_t PictureBytes(VideoType type, int64_t w, int64_t h, bool whole_pairs) {
  switch (type) {
    case kI420:
    case kIYUV:
    case kYV12:
    case kNV21:
    case kNV12:
      return w * h + ((h + 1) >> 1) * ((w + 1) & ~1);
    case kYUY2:
    case kUYVY:
      return 2 * (whole_pairs ? (w + 1) & ~1 : w) * h;
    case kRGB24:
      return 3 * w * h;
    case kABGR:
    case kARGB:
    case kBGRA:
      return 4 * w * h;
    case kARGB4444:
    case kRGB565:
    case kARGB1555:
      return 2 * w * h;
    default:
      return -1;
  }
}

}  // namespace

bool I420PlanesHoldPicture(const IRawVideoFrame& frame) {
  const int w = frame.width(), h = frame.height();
  if (w < 1 || h < 1) return false;
  const int hw = (w + 1) / 2, hh = (h + 1) / 2;
  const struct {
    PlaneType type;
    int rows, row_bytes;
  } planes[] = {{kYPlane, h, w}, {kUPlane, hh, hw}, {kVPlane, hh, hw}};
  for (const auto& p : planes) {
    if (!frame.PlaneHoldsRows(p.type, p.row_bytes, p.rows)) return false;
  }
  return true;
}

int CalcBufferSize(VideoType type, int width, int height) {
  return static_cast<int>(PictureBytes(type, width, height, false));
}

VideoType RawVideoTypeToCommonVideoVideoType(RawVideoType type) {
  static const VideoType kMap[] = {kI420, kYV12, kYUY2,  kUYVY, kIYUV, kARGB, kRGB24, kRGB565,
                                   kARGB4444, kARGB1555, kMJPG, kNV12, kNV21, kBGRA, kABGR};
  const int index = static_cast<int>(type);
  if (index < 0 || index >= static_cast<int>(sizeof(kMap) / sizeof(kMap[0]))) return kUnknown;
  return kMap[index];
}

uint32_t ConvertVideoType(VideoType video_type) {
  switch (video_type) {
    case kI420:
      return libyuv::FOURCC_I420;
    case kIYUV:
    case kYV12:
      return libyuv::FOURCC_YV12;
    case kRGB24:
      return libyuv::FOURCC_24BG;
    case kABGR:
      return libyuv::FOURCC_ABGR;
    case kARGB:
      return libyuv::FOURCC_ARGB;
    case kARGB4444:
      return libyuv::FOURCC_R444;
    case kRGB565:
      return libyuv::FOURCC_RGBP;
    case kARGB1555:
      return libyuv::FOURCC_RGBO;
    case kYUY2:
      return libyuv::FOURCC_YUY2;
    case kUYVY:
      return libyuv::FOURCC_UYVY;
    case kMJPG:
      return libyuv::FOURCC_MJPG;
    case kNV21:
      return libyuv::FOURCC_NV21;
    case kNV12:
      return libyuv::FOURCC_NV12;
    case kBGRA:
      return libyuv::FOURCC_BGRA;
    default:
      return libyuv::FOURCC_ANY;
  }
}

int ConvertRotationMode(VideoRotationMode rotation) {
  switch (rotation) {
    case kRotate90:
    case kRotate180:
    case kRotate270:
      return rotation;
    default:
      return 0;
  }
}

int AlignInt(int value, int alignment) { return (value + alignment - 1) & -alignment; }

void Calc16ByteAlignedStride(int width, int* stride_y, int* stride_uv) {
  *stride_y = (width + 15) & ~15;
  *stride_uv = ((width + 1) / 2 + 15) & ~15;
}

int ConvertToI420(VideoType src_video_type, const uint8_t* src_frame, int crop_x, int crop_y, int src_width,
                  int src_height, size_t sample_size, VideoRotationMode rotation, I420VideoFrame* dst_frame) {
  if (dst_frame == nullptr || src_frame == nullptr || !I420PlanesHoldPicture(*dst_frame)) return -1;
  int dst_width = dst_frame->width();
  int dst_height = dst_frame->height();
  if (rotation == kRotate90 || rotation == kRotate270) std::swap(dst_width, dst_height);
  // The source bytes come from outside: never read past what was given. The
  // library reads the destination's size of picture from (crop_x, crop_y) of
  // the source: that window must lie inside the source picture, and the
  // sample must hold the whole picture in the layout the library reads.
  const int abs_src_height = src_height < 0 ? -src_height : src_height;
  if (crop_x < 0 || crop_y < 0 || src_width < 1 || abs_src_height < 1 ||
      static_cast<int64_t>(crop_x) + dst_width > src_width ||
      static_cast<int64_t>(crop_y) + dst_height > abs_src_height) {
    return -1;
  }
  // The library reads packed 4:2:2 rows in whole pixel pairs from crop_x: an
  // odd one would take a pair's second pixel for a first (the chroma bytes
  // exchanged) and read a row's last pair past the row, and the sample's end.
  if (IsPacked422(src_video_type) && (crop_x & 1) != 0) return -1;
  const int64_t needed = PictureBytes(src_video_type, src_width, abs_src_height, true);
  if (needed >= 0 && static_cast<uint64_t>(sample_size) < static_cast<uint64_t>(needed)) return -1;
  // The library decodes a JPEG whole, top-down, into the destination: it
  // ignores the crop offsets, writes every decoded row whatever the
  // destination's height, and writes nothing for a bottom-up source while
  // reporting success. Only the whole picture is converted.
  if (src_video_type == kMJPG &&
      (crop_x != 0 || crop_y != 0 || src_height < 0 || dst_width != src_width || dst_height != src_height)) {
    return -1;
  }
  const int result = libyuv::ConvertToI420(
      src_frame, sample_size, dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane), dst_frame->buffer(kUPlane),
      dst_frame->stride(kUPlane), dst_frame->buffer(kVPlane), dst_frame->stride(kVPlane), crop_x, crop_y, src_width,
      src_height, dst_width, dst_height, static_cast<libyuv::RotationMode>(ConvertRotationMode(rotation)),
      ConvertVideoType(src_video_type));
  // The library reports a run-time failure as a positive value: a JPEG that
  // does not decode or holds a picture of another size, or no memory for a
  // rotation. The planes are not the picture then.
  return result > 0 ? -1 : result;
}

namespace {

int ConvertFromPlanes(const I420VideoFrame& frame, PlaneType u, PlaneType v, VideoType dst_video_type,
                      int dst_sample_stride, uint8_t* dst_frame) {
  if (dst_frame == nullptr || !I420PlanesHoldPicture(frame)) return -1;
  const int w = frame.width(), h = frame.height();
  const uint8_t* src_y = frame.buffer(kYPlane);
  const uint8_t* src_u = frame.buffer(u);
  const uint8_t* src_v = frame.buffer(v);
  const int stride_y = frame.stride(kYPlane), stride_u = frame.stride(u), stride_v = frame.stride(v);
  const uint32_t fourcc = ConvertVideoType(dst_video_type);
  if (dst_video_type == kNV12 || dst_video_type == kNV21) {
    // The library would write the chroma rows at the width's stride, one
    // byte short of an odd width's whole pairs, each row's last byte then
    // lost to the next row: write them as CalcBufferSize counts them.
    uint8_t* dst_uv = dst_frame + static_cast<int64_t>(w) * h;
    const int stride_uv = NvChromaRowBytes(w);
    return dst_video_type == kNV12
               ? libyuv::I420ToNV12(src_y, stride_y, src_u, stride_u, src_v, stride_v, dst_frame, w, dst_uv,
                                    stride_uv, w, h)
               : libyuv::I420ToNV21(src_y, stride_y, src_u, stride_u, src_v, stride_v, dst_frame, w, dst_uv,
                                    stride_uv, w, h);
  }
  // The library honours the stride for planar destinations too; they are
  // always written packed, which is what callers size their buffers for. It
  // refuses MJPG and unknown types.
  const int64_t row_bytes = PictureBytes(dst_video_type, w, 1, false);
  if (IsPlanar(dst_video_type) || row_bytes < 0) {
    return libyuv::ConvertFromI420(src_y, stride_y, src_u, stride_u, src_v, stride_v, dst_frame, 0, w, h, fourcc);
  }
  // Rows run forward from dst_frame, each at least its picture's bytes
  // apart; the library takes strides as int.
  const int64_t library_row_bytes = PictureBytes(dst_video_type, w, 1, true);
  if (dst_sample_stride < 0 || (dst_sample_stride != 0 && dst_sample_stride < row_bytes) ||
      library_row_bytes > std::numeric_limits<int>::max()) {
    return -1;
  }
  const int stride = dst_sample_stride != 0 ? dst_sample_stride : static_cast<int>(row_bytes);
  if (library_row_bytes == row_bytes) {
    return libyuv::ConvertFromI420(src_y, stride_y, src_u, stride_u, src_v, stride_v, dst_frame, stride, w, h,
                                   fourcc);
  }
  // Packed 4:2:2 of an odd width: the library ends every row on a whole
  // pixel pair, two bytes past the row's picture. The rows above the last
  // are written in place (the next row covers what overhangs, or the stride
  // has room for it); the last one goes through a row of whole pairs, of
  // which only the picture's bytes are kept: its last pixel, like every
  // row's at the natural stride, ends on its Y and U (UYVY: U and Y).
  if (h > 1) {
    const int r = libyuv::ConvertFromI420(src_y, stride_y, src_u, stride_u, src_v, stride_v, dst_frame, stride, w,
                                          h - 1, fourcc);
    if (r != 0) return r;
  }
  const int last = h - 1;
  std::vector<uint8_t> row(static_cast<size_t>(library_row_bytes));
  const int r = libyuv::ConvertFromI420(src_y + static_cast<int64_t>(last) * stride_y, stride_y,
                                        src_u + static_cast<int64_t>(last / 2) * stride_u, stride_u,
                                        src_v + static_cast<int64_t>(last / 2) * stride_v, stride_v, row.data(),
                                        static_cast<int>(library_row_bytes), w, 1, fourcc);
  if (r != 0) return r;
  memcpy(dst_frame + static_cast<int64_t>(last) * stride, row.data(), static_cast<size_t>(row_bytes));
  return 0;
}

}  // namespace

int ConvertFromI420(const I420VideoFrame& src_frame, VideoType dst_video_type, int dst_sample_stride,
                    uint8_t* dst_frame) {
  return ConvertFromPlanes(src_frame, kUPlane, kVPlane, dst_video_type, dst_sample_stride, dst_frame);
}

int ConvertFromYV12(const I420VideoFrame& src_frame, VideoType dst_video_type, int dst_sample_stride,
                    uint8_t* dst_frame) {
  return ConvertFromPlanes(src_frame, kVPlane, kUPlane, dst_video_type, dst_sample_stride, dst_frame);
}

int ExtractBuffer(const IRawVideoFrame& input_frame, size_t size, uint8_t* buffer) {
  switch (input_frame.raw_video_type()) {
    case kVideoI420:
      return ExtractBufferI420(static_cast<const I420VideoFrame&>(input_frame), size, buffer);
    case kVideoNV12:
    case kVideoNV21:
      return ExtractBufferNV21(static_cast<const NV21VideoFrame&>(input_frame), size, buffer);
    default:
      return -1;
  }
}

int ExtractBufferI420(const I420VideoFrame& input_frame, size_t size, uint8_t* buffer) {
  if (buffer == nullptr || input_frame.IsZeroSize() || !I420PlanesHoldPicture(input_frame)) return -1;
  const int w = input_frame.width(), h = input_frame.height();
  const int length = CalcBufferSize(kI420, w, h);
  if (size < static_cast<size_t>(length)) return -1;
  const int hw = (w + 1) / 2, hh = (h + 1) / 2;
  uint8_t* out = buffer;
  CopyRows(input_frame.buffer(kYPlane), input_frame.stride(kYPlane), out, w, h);
  out += static_cast<size_t>(w) * h;
  CopyRows(input_frame.buffer(kUPlane), input_frame.stride(kUPlane), out, hw, hh);
  out += static_cast<size_t>(hw) * hh;
  CopyRows(input_frame.buffer(kVPlane), input_frame.stride(kVPlane), out, hw, hh);
  return length;
}

int ExtractBufferNV21(const NV21VideoFrame& input_frame, size_t size, uint8_t* buffer) {
  const int w = input_frame.width(), h = input_frame.height();
  if (buffer == nullptr || w < 1 || h < 1) return -1;
  // Y rows, then ceil(h/2) chroma rows of ceil(w/2) whole pairs, all packed.
  const int row_uv = NvChromaRowBytes(w), rows_uv = NvChromaRows(h);
  const int64_t y_size = static_cast<int64_t>(w) * h;
  const int64_t length = y_size + static_cast<int64_t>(row_uv) * rows_uv;
  if (size < static_cast<size_t>(length)) return -1;
  // Read nothing the planes do not hold.
  if (!input_frame.PlaneHoldsRows(kYPlane, w, h) || !input_frame.PlaneHoldsRows(kUPlane, row_uv, rows_uv)) return -1;
  CopyRows(input_frame.buffer(kYPlane), input_frame.stride(kYPlane), buffer, w, h);
  CopyRows(input_frame.buffer(kUPlane), input_frame.stride(kUPlane), buffer + y_size, row_uv, rows_uv);
  return static_cast<int>(length);
}

int PrintI420VideoFrame(const IRawVideoFrame& frame, FILE* file) {
  if (file == nullptr || frame.raw_video_type() != kVideoI420 || frame.IsZeroSize()) return -1;
  const I420VideoFrame& i420 = static_cast<const I420VideoFrame&>(frame);
  if (!I420PlanesHoldPicture(i420)) return -1;
  const int w = frame.width(), h = frame.height();
  const struct {
    PlaneType type;
    int rows, row_bytes;
  } planes[] = {{kYPlane, h, w}, {kUPlane, (h + 1) / 2, (w + 1) / 2}, {kVPlane, (h + 1) / 2, (w + 1) / 2}};
  for (const auto& p : planes) {
    const uint8_t* row = frame.buffer(p.type);
    for (int r = 0; r < p.rows; ++r, row += frame.stride(p.type)) {
      if (fwrite(row, 1, static_cast<size_t>(p.row_bytes), file) != static_cast<size_t>(p.row_bytes)) return -1;
    }
  }
  return 0;
}

int MirrorI420LeftRight(const I420VideoFrame* src, I420VideoFrame* dst) {
  if (src == nullptr || dst == nullptr || src->width() != dst->width() || src->height() != dst->height()) return -1;
  if (!I420PlanesHoldPicture(*src) || !I420PlanesHoldPicture(*dst)) return -1;
  return libyuv::I420Mirror(src->buffer(kYPlane), src->stride(kYPlane), src->buffer(kUPlane), src->stride(kUPlane),
                            src->buffer(kVPlane), src->stride(kVPlane), dst->buffer(kYPlane), dst->stride(kYPlane),
                            dst->buffer(kUPlane), dst->stride(kUPlane), dst->buffer(kVPlane), dst->stride(kVPlane),
                            src->width(), src->height());
}

int MirrorI420UpDown(const I420VideoFrame* src, I420VideoFrame* dst) {
  if (src == nullptr || dst == nullptr || src->width() != dst->width() || src->height() != dst->height()) return -1;
  if (!I420PlanesHoldPicture(*src) || !I420PlanesHoldPicture(*dst)) return -1;
  return libyuv::I420Copy(src->buffer(kYPlane), src->stride(kYPlane), src->buffer(kUPlane), src->stride(kUPlane),
                          src->buffer(kVPlane), src->stride(kVPlane), dst->buffer(kYPlane), dst->stride(kYPlane),
                          dst->buffer(kUPlane), dst->stride(kUPlane), dst->buffer(kVPlane), dst->stride(kVPlane),
                          src->width(), -src->height());
}

bool YV12_to_RGB24(const uint8_t* src, uint8_t* dst, int width, int height, int y_size) {
  if (src == nullptr || dst == nullptr || width / 2 < 1 || y_size < 1) return false;
  if (height < 1) return true;
  // Rows land bottom-up from the end of a Y-size picture; a Y size below the
  // picture would put the last rows before the destination.
  if (static_cast<int64_t>(y_size) < static_cast<int64_t>(width) * height) return false;
  const uint8_t* v_plane = src + y_size;
  const uint8_t* u_plane = src + y_size + y_size / 4;
  const int half_width = width / 2;
  auto clamp = [](int x) -> uint8_t { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
  for (int i = 0; i < height; ++i) {
    uint8_t* out = dst + 3 * (static_cast<int64_t>(y_size) - static_cast<int64_t>(i + 1) * width);
    for (int j = 0; j < width; ++j) {
      const int y = src[static_cast<int64_t>(i) * width + j];
      const int index = (i / 2) * half_width + j / 2;
      const int u = u_plane[index] - 128;
      const int v = v_plane[index] - 128;
      const int blue = (454 * u) >> 8;
      const int green = ((88 * u) >> 8) + ((183 * v) >> 8);
      const int red = (359 * v) >> 8;
      out[3 * j] = clamp(y + blue);
      out[3 * j + 1] = clamp(y - green);
      out[3 * j + 2] = clamp(y + red);
    }
  }
  return true;
}

bool reversalRGB24(const uint8_t* src, uint8_t* dst, int row_length, int rows) {
  // A negative row length names no bytes: copying it would take the count as
  // a size near 2^64.
  if (src == nullptr || dst == nullptr || row_length < 0) return false;
  for (int k = 0; k < rows; ++k) {
    memcpy(dst + static_cast<int64_t>(k) * row_length, src + static_cast<int64_t>(rows - 1 - k) * row_length,
           static_cast<size_t>(row_length));
  }
  return true;
}

int SwapUV(uint8_t* buffer, int stride, int length, int rows) { return libyuv::SwapUV(buffer, stride, length, rows); }

int SwapUV2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int length, int rows) {
  return libyuv::SwapUV2(src, src_stride, dst, dst_stride, length, rows);
}

double I420PSNR(const IRawVideoFrame* ref_frame, const IRawVideoFrame* test_frame) {
  if (ref_frame == nullptr || test_frame == nullptr) return -1;
  if (test_frame->raw_video_type() != kVideoI420 && test_frame->raw_video_type() != kVideoYV12) return -1;
  if (ref_frame->width() != test_frame->width() || ref_frame->height() != test_frame->height()) return -1;
  if (ref_frame->width() < 0 || ref_frame->height() < 0) return -1;
  if (!I420PlanesHoldPicture(*ref_frame) || !I420PlanesHoldPicture(*test_frame)) return -1;
  const double psnr = libyuv::I420Psnr(
      ref_frame->buffer(kYPlane), ref_frame->stride(kYPlane), ref_frame->buffer(kUPlane), ref_frame->stride(kUPlane),
      ref_frame->buffer(kVPlane), ref_frame->stride(kVPlane), test_frame->buffer(kYPlane),
      test_frame->stride(kYPlane), test_frame->buffer(kUPlane), test_frame->stride(kUPlane),
      test_frame->buffer(kVPlane), test_frame->stride(kVPlane), test_frame->width(), test_frame->height());
  return std::min(psnr, kPsnrCap);
}

namespace {

struct PackedI420 {
  const uint8_t *y, *u, *v;
  int stride_y, stride_uv;
};

PackedI420 Packed(const uint8_t* buffer, int width, int height) {
  const int hw = (width + 1) / 2, hh = (height + 1) / 2;
  const uint8_t* u = buffer + static_cast<int64_t>(width) * height;
  return PackedI420{buffer, u, u + static_cast<int64_t>(hw) * hh, width, hw};
}

}  // namespace

double I420PSNR(const uint8_t* ref_frame, const uint8_t* test_frame, int width, int height) {
  if (ref_frame == nullptr || test_frame == nullptr || width < 0 || height < 0) return -1;
  const PackedI420 a = Packed(ref_frame, width, height), b = Packed(test_frame, width, height);
  const double psnr = libyuv::I420Psnr(a.y, a.stride_y, a.u, a.stride_uv, a.v, a.stride_uv, b.y, b.stride_y, b.u,
                                       b.stride_uv, b.v, b.stride_uv, width, height);
  return std::min(psnr, kPsnrCap);
}

double I420SSIM(const I420VideoFrame* ref_frame, const I420VideoFrame* test_frame) {
  if (ref_frame == nullptr || test_frame == nullptr) return -1;
  if (ref_frame->width() != test_frame->width() || ref_frame->height() != test_frame->height()) return -1;
  if (ref_frame->width() < 0 || ref_frame->height() < 0) return -1;
  if (!I420PlanesHoldPicture(*ref_frame) || !I420PlanesHoldPicture(*test_frame)) return -1;
  return libyuv::I420Ssim(ref_frame->buffer(kYPlane), ref_frame->stride(kYPlane), ref_frame->buffer(kUPlane),
                          ref_frame->stride(kUPlane), ref_frame->buffer(kVPlane), ref_frame->stride(kVPlane),
                          test_frame->buffer(kYPlane), test_frame->stride(kYPlane), test_frame->buffer(kUPlane),
                          test_frame->stride(kUPlane), test_frame->buffer(kVPlane), test_frame->stride(kVPlane),
                          test_frame->width(), test_frame->height());
}

double I420SSIM(const uint8_t* ref_frame, const uint8_t* test_frame, int width, int height) {
  if (ref_frame == nullptr || test_frame == nullptr || width < 0 || height < 0) return -1;
  const PackedI420 a = Packed(ref_frame, width, height), b = Packed(test_frame, width, height);
  return libyuv::I420Ssim(a.y, a.stride_y, a.u, a.stride_uv, a.v, a.stride_uv, b.y, b.stride_y, b.u, b.stride_uv,
                          b.v, b.stride_uv, width, height);
}

// The library takes every stride in bytes.
int ConvertNV12ToRGB565(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height) {
  // The chroma plane's place is computed from the source, so a missing source
  // or an empty size is refused before any of it is.
  if (src_frame == nullptr || dst_frame == nullptr || width <= 0 || height == 0) return -1;
  const int abs_height = height < 0 ? -height : height;
  const uint8_t* uv = src_frame + static_cast<int64_t>(width) * abs_height;
  // A chroma row holds ceil(width / 2) pairs; an RGB565 pixel is 2 bytes.
  return libyuv::NV12ToRGB565(src_frame, width, uv, NvChromaRowBytes(width), dst_frame, 2 * width, width, height);
}

int ConvertRGB24ToARGB(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height, int dst_stride) {
  if (dst_stride == 0) dst_stride = width;
  return libyuv::RGB24ToARGB(src_frame, 3 * width, dst_frame, 4 * dst_stride, width, height);
}

}  // namespace webrtc
