/*
 * Validates frame sizes and plane extents, creates the destination frames and passes plane
 * pointers to libyuv to resize, crop or pad pictures. Scale works on state left by Set: the two
 * sizes, the filter, the type and, for NV types, two chroma work frames. Both NV Scale overloads
 * end in ScaleNV, which uses those work frames, while the I420 overload goes straight to
 * I420Scale. Crop and Pad read none of that state and need no Set. The frame overloads check that
 * the source planes hold the rows to be read before they touch the destination, because the libyuv
 * calls receive pointers and strides but no buffer lengths.
 */
#include "webrtc/modules/video_processing/scaler.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "libyuv/scale.h"
#include "webrtc/libyuv_additions/crop_pad.h"
#include "webrtc/libyuv_additions/uv_planes.h"

namespace webrtc {
namespace {

// Rounds up so that an odd luma side keeps its last chroma sample: 8 gives 4, and 7 also gives 4.
inline int HalfUp(int v) { return (v + 1) >> 1; }

bool IsNvType(VideoType type) { return type == kNV21 || type == kNV12; }

// The NV planes hold the whole picture: `luma_row` bytes per Y row and
// `chroma_row` bytes per chroma row (whole pairs, or the whole stride for
// readers that copy full rows).
bool NvPlanesHold(const NV21VideoFrame& frame, int luma_row, int chroma_row) {
  // In NV frames the interleaved chroma sits in the kUPlane slot, so two checks cover the picture.
  return frame.PlaneHoldsRows(kYPlane, luma_row, frame.height()) &&
         frame.PlaneHoldsRows(kUPlane, chroma_row, NvChromaRows(frame.height()));
}

// Fills the whole allocation, stride padding included; a missing or empty plane is skipped.
void FillPlane(IRawVideoFrame* frame, PlaneType plane, uint8_t value) {
  uint8_t* buffer = frame->buffer(plane);
  const int size = frame->allocated_size(plane);
  if (buffer != nullptr && size > 0) std::memset(buffer, value, static_cast<size_t>(size));
}

}  // namespace

bool Scaler::SupportedVideoType(VideoType src_video_type, VideoType dst_video_type) {
  // No conversion is offered, so even I420 to YV12, which differ just in the order of the chroma
  // planes, is refused.
  if (src_video_type != dst_video_type) return false;
  switch (src_video_type) {
    case kI420:
    case kIYUV:
    case kYV12:
    case kNV21:
    case kNV12:
      return true;
    default:
      return false;
  }
}

int Scaler::Set(int src_width, int src_height, int dst_width, int dst_height, VideoType src_video_type,
                VideoType dst_video_type, ScaleMethod method) {
  // Cleared before any check, so a failed call cannot leave the earlier configuration usable. The
  // NV branch may already have resized one work frame when the other fails, and the old sizes
  // would then no longer match it.
  set_ = false;
  if (src_video_type != dst_video_type || src_width < 1 || src_height < 1 || dst_width < 1 || dst_height < 1) {
    return -1;
  }
  if (!SupportedVideoType(src_video_type, dst_video_type)) return -1;
  if (IsNvType(src_video_type)) {
    // Chroma strides round up, so a width of 31 gets 16 bytes per row. The work frames are created
    // with the luma size, though ScaleNV uses just their U and V planes.
    const int src_half = (src_width + 1) >> 1;
    const int dst_half = (dst_width + 1) >> 1;
    if (src_chroma_frame_.CreateEmptyFrame(src_width, src_height, src_width, src_half, src_half) != 0 ||
        dst_chroma_frame_.CreateEmptyFrame(dst_width, dst_height, dst_width, dst_half, dst_half) != 0) {
      return -1;
    }
  }
  src_width_ = src_width;
  src_height_ = src_height;
  dst_width_ = dst_width;
  dst_height_ = dst_height;
  method_ = method;
  video_type_ = src_video_type;
  set_ = true;
  return 0;
}

// True means the work frames were created for the current sizes; after a planar Set they may be
// empty or belong to an earlier size.
bool Scaler::NvPrepared() const { return set_ && IsNvType(video_type_); }

int Scaler::Scale(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame) {
  // Tested before set_, so an empty source gives -1 even on a scaler that was never set.
  if (src_frame.IsZeroSize()) return -1;
  if (!set_) return -2;
  // The set size is what is read; a smaller source would be over-read.
  if (dst_frame == nullptr || src_frame.width() != src_width_ || src_frame.height() != src_height_ ||
      !I420PlanesHoldPicture(src_frame)) {
    return -1;
  }
  const int dst_half = (dst_width_ + 1) / 2;
  dst_frame->CreateEmptyFrame(dst_width_, dst_height_, dst_width_, dst_half, dst_half);
  return libyuv::I420Scale(src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kUPlane),
                           src_frame.stride(kUPlane), src_frame.buffer(kVPlane), src_frame.stride(kVPlane),
                           src_width_, src_height_, dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane),
                           dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane), dst_frame->buffer(kVPlane),
                           dst_frame->stride(kVPlane), dst_width_, dst_height_,
                           static_cast<libyuv::FilterMode>(method_));
}

int Scaler::Scale(const NV21VideoFrame& src_frame, NV21VideoFrame* dst_frame) {
  if (src_frame.IsZeroSize()) return -1;
  if (!set_) return -2;
  // A planar Set is refused here too, since ScaleNV would write into work frames not prepared for
  // these sizes.
  if (dst_frame == nullptr || !NvPrepared() || src_frame.width() != src_width_ || src_frame.height() != src_height_ ||
      !NvPlanesHold(src_frame, src_width_, NvChromaRowBytes(src_width_))) {
    return -1;
  }
  if (dst_frame->CreateEmptyFrame(dst_width_, dst_height_, dst_width_, dst_width_) != 0) return -1;
  // Strides are read back from dst_frame after its creation instead of being assumed equal to
  // dst_width_.
  return ScaleNV(src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kUPlane),
                 src_frame.stride(kUPlane), dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane),
                 dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane));
}

// Picture sizes come from Set and buffer lengths are not passed, so the caller must supply planes
// large enough for those sizes and the given strides. Unlike the frame overloads, an unset scaler
// is reported first, as -2, even when pointers are null.
int Scaler::Scale(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv, uint8_t* dst_y,
                  int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv) {
  if (!set_) return -2;
  if (!NvPrepared() || !src_y || !src_uv || !dst_y || !dst_uv) return -1;
  return ScaleNV(src_y, src_stride_y, src_uv, src_stride_uv, dst_y, dst_stride_y, dst_uv, dst_stride_uv);
}

// Luma goes directly from source to destination; chroma passes through src_chroma_frame_ and
// dst_chroma_frame_, whose contents each call overwrites. The stride check comes before any write:
// a width of 31 needs 2 * 16 = 32 chroma bytes per row, so a stride of 31 returns -1 with the
// destination untouched.
int Scaler::ScaleNV(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv,
                    uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv) {
  // Chroma rows hold ceil(w/2) whole pairs; an odd width needs a stride
  // with room for the last pair.
  if (src_stride_uv < 2 * HalfUp(src_width_) || dst_stride_uv < 2 * HalfUp(dst_width_)) return -1;
  // The cast relies on ScaleMethod having the same numeric values as libyuv's FilterMode, for
  // example 3 for the box filter.
  const auto filter = static_cast<libyuv::FilterMode>(method_);
  libyuv::ScalePlane(src_y, src_stride_y, src_width_, src_height_, dst_y, dst_stride_y, dst_width_, dst_height_,
                     filter);
  // Split and merge keep the byte order, so NV21 and NV12 both stay as they are.
  libyuv::NV12ToI420Chroma(src_uv, src_stride_uv, src_chroma_frame_.buffer(kUPlane),
                           src_chroma_frame_.stride(kUPlane), src_chroma_frame_.buffer(kVPlane),
                           src_chroma_frame_.stride(kVPlane), src_width_, src_height_);
  // ScalePlane knows nothing of subsampling, so it needs the chroma planes' own sizes: a 31x15
  // picture has 16x8 chroma. The split and merge calls take the luma size instead.
  const int src_cw = HalfUp(src_width_);
  const int src_ch = HalfUp(src_height_);
  const int dst_cw = HalfUp(dst_width_);
  const int dst_ch = HalfUp(dst_height_);
  // The planes are scaled separately because filtering interleaved bytes would blend U with V. For
  // NV21 the work plane called U really holds V samples, which does no harm as both get the same
  // treatment.
  for (PlaneType plane : {kUPlane, kVPlane}) {
    libyuv::ScalePlane(src_chroma_frame_.buffer(plane), src_chroma_frame_.stride(plane), src_cw, src_ch,
                       dst_chroma_frame_.buffer(plane), dst_chroma_frame_.stride(plane), dst_cw, dst_ch, filter);
  }
  libyuv::I420ToNV12Chroma(dst_chroma_frame_.buffer(kUPlane), dst_chroma_frame_.stride(kUPlane),
                           dst_chroma_frame_.buffer(kVPlane), dst_chroma_frame_.stride(kVPlane), dst_uv,
                           dst_stride_uv, dst_width_, dst_height_);
  return 0;
}

void Scaler::CropSize(int width, int height, int aspect_width, int aspect_height, int* crop_width,
                      int* crop_height) {
  // Compares the two ratios by cross-multiplication, avoiding fractions. For 1366x768 at 16:9,
  // 12294 > 12288 means too wide: the height stays and the width becomes 12288 / 9 = 1365, then
  // 1364. Equal ratios take the other branch, where 1024x768 at 4:3 comes out unchanged.
  if (width * aspect_height > height * aspect_width) {
    *crop_height = height;
    *crop_width = (height * aspect_width) / aspect_height;
    // Just the derived side is made even; the kept side passes through as it is, so 15x16 at 1:1
    // gives 15x14.
    if (*crop_width & 1) --*crop_width;
  } else {
    *crop_width = width;
    *crop_height = (width * aspect_height) / aspect_width;
    // A derived height of 1 drops to 0: 1x1 at 1:1 yields 1x0, for which the tests expect the NV
    // Crop to return -1.
    if (*crop_height & 1) --*crop_height;
  }
}

int Scaler::Crop(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame, int aspect_width, int aspect_height) {
  if (dst_frame == nullptr || aspect_width < 1 || aspect_height < 1 || src_frame.IsZeroSize() ||
      !I420PlanesHoldPicture(src_frame)) {
    return -1;
  }
  int cw = 0;
  int ch = 0;
  CropSize(src_frame.width(), src_frame.height(), aspect_width, aspect_height, &cw, &ch);
  if (dst_frame->CreateEmptyFrame(cw, ch, cw, (cw + 1) / 2, (cw + 1) / 2) != 0) return -1;
  // I420Crop receives both sizes and places the window itself. The tests expect offsets rounded
  // down to even, which keeps luma and chroma aligned: 1920 cut to 1440 starts at column 240,
  // chroma column 120.
  return libyuv::I420Crop(src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kUPlane),
                          src_frame.stride(kUPlane), src_frame.buffer(kVPlane), src_frame.stride(kVPlane),
                          src_frame.width(), src_frame.height(), dst_frame->buffer(kYPlane),
                          dst_frame->stride(kYPlane), dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane),
                          dst_frame->buffer(kVPlane), dst_frame->stride(kVPlane), cw, ch);
}

int Scaler::Crop(const NV21VideoFrame& src_frame, NV21VideoFrame* dst_frame, int aspect_width, int aspect_height) {
  if (dst_frame == nullptr || aspect_width < 1 || aspect_height < 1 || src_frame.IsZeroSize() ||
      !NvPlanesHold(src_frame, src_frame.width(), NvChromaRowBytes(src_frame.width()))) {
    return -1;
  }
  int cw = 0;
  int ch = 0;
  CropSize(src_frame.width(), src_frame.height(), aspect_width, aspect_height, &cw, &ch);
  if (dst_frame->CreateEmptyFrame(cw, ch, cw, cw) != 0) return -1;
  return libyuv::NV21Crop(src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kUPlane),
                          src_frame.stride(kUPlane), src_frame.width(), src_frame.height(),
                          dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane), dst_frame->buffer(kUPlane),
                          dst_frame->stride(kUPlane), cw, ch);
}

int Scaler::Pad(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame, int dst_width, int dst_height) {
  // The placement copies each source row's picture bytes only (the planes
  // may end right after the last row's). A destination smaller than the
  // source in either dimension would cut the picture: refused, as Crop
  // refuses the mirror case.
  if (dst_frame == nullptr || src_frame.IsZeroSize() || !I420PlanesHoldPicture(src_frame) ||
      dst_width < src_frame.width() || dst_height < src_frame.height()) {
    return -1;
  }
  if (dst_frame->CreateEmptyFrame(dst_width, dst_height, dst_width, (dst_width + 1) / 2, (dst_width + 1) / 2) != 0) {
    return -1;
  }
  // The canvas must be filled before the picture is placed, since the placement leaves the margins
  // alone. Zero luma needs chroma 128, the neutral value, to look black. The source is read after
  // this, so dst_frame must not be src_frame.
  FillPlane(dst_frame, kYPlane, 0);
  FillPlane(dst_frame, kUPlane, 128);
  FillPlane(dst_frame, kVPlane, 128);
  // The picture is centred by the widths and heights, not the strides: 16x16 on 32x16 gets a left
  // margin of 8 in luma and 4 in chroma.
  return libyuv::I420Pad(src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kUPlane),
                         src_frame.stride(kUPlane), src_frame.buffer(kVPlane), src_frame.stride(kVPlane),
                         src_frame.width(), src_frame.height(), dst_frame->buffer(kYPlane),
                         dst_frame->stride(kYPlane), dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane),
                         dst_frame->buffer(kVPlane), dst_frame->stride(kVPlane), dst_width, dst_height);
}

// Asks less of the chroma plane than Crop does: for a width of 15 with a chroma stride of 15, the
// check wants 15 bytes per row instead of the full 16.
int Scaler::Pad(const NV21VideoFrame& src_frame, NV21VideoFrame* dst_frame, int dst_width, int dst_height) {
  // As for I420: each row's picture bytes (whole pairs, as far as the stride
  // has room for them); a smaller destination is refused.
  if (dst_frame == nullptr || src_frame.IsZeroSize() ||
      !NvPlanesHold(src_frame, src_frame.width(),
                    std::min(NvChromaRowBytes(src_frame.width()), src_frame.stride(kUPlane))) ||
      dst_width < src_frame.width() || dst_height < src_frame.height()) {
    return -1;
  }
  if (dst_frame->CreateEmptyFrame(dst_width, dst_height, dst_width, dst_width) != 0) return -1;
  FillPlane(dst_frame, kYPlane, 0);
  // One fill neutralises both U and V, as they share this plane.
  FillPlane(dst_frame, kUPlane, 128);
  return libyuv::NV21Pad(src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kUPlane),
                         src_frame.stride(kUPlane), src_frame.width(), src_frame.height(),
                         dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane), dst_frame->buffer(kUPlane),
                         dst_frame->stride(kUPlane), dst_width, dst_height);
}

}  // namespace webrtc
