/*
 * Implements what the concrete frames share: plane lookup, a bounds check and the exchange of
 * picture attributes. The Plane helpers go through GetPlane, so an unknown plane type ends as null
 * or -1 instead of a bad access. PlaneHoldsRows asks the virtual accessors instead, so it follows
 * whatever the concrete class reports.
 */
#include "webrtc/common_video/raw_video_frame.h"

#include <utility>

namespace webrtc {

int IRawVideoFrame::set_width(int width) {
  width_ = width;
  return 0;
}

int IRawVideoFrame::set_height(int height) {
  height_ = height;
  return 0;
}

const Plane* IRawVideoFrame::GetPlane(PlaneType type) const {
  switch (type) {
    case kYPlane:
      return &y_plane_;
    case kUPlane:
      return &u_plane_;
    case kVPlane:
      return &v_plane_;
    default:
      return nullptr;
  }
}

Plane* IRawVideoFrame::GetPlane(PlaneType type) {
  // The cast to const selects the other overload; without it this method would call itself without
  // end.
  return const_cast<Plane*>(static_cast<const IRawVideoFrame*>(this)->GetPlane(type));
}

void IRawVideoFrame::set_align(int align_width, int align_height) {
  align_width_ = align_width < 0 ? 0 : align_width;
  align_height_ = align_height < 0 ? 0 : align_height;
}

void IRawVideoFrame::get_align(int& align_width, int& align_height) const {
  align_width = align_width_;
  align_height = align_height_;
}

bool IRawVideoFrame::PlaneHoldsRows(PlaneType type, int row_bytes, int rows) const {
  const int plane_stride = stride(type);
  if (buffer(type) == nullptr || rows < 1 || plane_stride < row_bytes) return false;
  // The last row needs only its own bytes, not a full stride: stride 10, 8 bytes a row and 3 rows
  // need 10 * 2 + 8 = 28. The 64-bit product keeps a large stride from overflowing int.
  return static_cast<int64_t>(plane_stride) * (rows - 1) + row_bytes <= allocated_size(type);
}

uint8_t* IRawVideoFrame::PlaneBuffer(PlaneType type) {
  Plane* plane = GetPlane(type);
  return plane ? plane->buffer() : nullptr;
}

const uint8_t* IRawVideoFrame::PlaneBuffer(PlaneType type) const {
  const Plane* plane = GetPlane(type);
  return plane ? plane->buffer() : nullptr;
}

int IRawVideoFrame::PlaneAllocatedSize(PlaneType type) const {
  const Plane* plane = GetPlane(type);
  return plane ? plane->allocated_size() : -1;
}

int IRawVideoFrame::PlaneStride(PlaneType type) const {
  const Plane* plane = GetPlane(type);
  return plane ? plane->stride() : -1;
}

void IRawVideoFrame::SwapAttributes(IRawVideoFrame* other) {
  // The other frame's values are saved first, because its setters overwrite them below. Planes and
  // alignment are not exchanged here.
  const int w = other->width(), h = other->height();
  const uint32_t ts = other->timestamp();
  const int64_t rt = other->render_time_ms();
  other->set_width(width_);
  other->set_height(height_);
  other->set_timestamp(timestamp_);
  other->set_render_time_ms(render_time_ms_);
  width_ = w;
  height_ = h;
  timestamp_ = ts;
  render_time_ms_ = rt;
}

}  // namespace webrtc
